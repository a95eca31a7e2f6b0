/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** "true" builds the interface with canned command answers instead of the native side. */
  readonly VITE_MOCK_DATA?: string;
}
