// Page functions that native-side emissions are delivered to, each under a numeric id. The page runs on
// one script thread, so the registry needs no locking.

/** A page function that receives one delivery. */
export type Callback = (payload: unknown) => void;

interface Entry {
  fn: Callback;
  once: boolean;
}

const callbacks = new Map<number, Entry>();
let nextId = 1;

/** Registers `fn` and returns the id it is called under; a `once` callback is dropped after one call. */
export function registerCallback(fn: Callback, once = false): number {
  const id = nextId++;
  callbacks.set(id, { fn, once });
  return id;
}

/** Calls the callback registered under `id`; false when there is none. */
export function runCallback(id: number, payload: unknown): boolean {
  const entry = callbacks.get(id);
  if (!entry) return false;
  if (entry.once) callbacks.delete(id);
  entry.fn(payload);
  return true;
}

/** Forgets the callback registered under `id`. */
export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}
