// Canned answers for working on the interface without the native side. Switched on only by building
// with VITE_MOCK_DATA=true; the shipped interface is built without it.

const mockResults: Record<string, unknown> = {
  query_base_settings: { settingId: '1' },
  list_dir_by_pid: { id: '0', pid: '-1', name: 'test dir1', isFile: false },
};

/** Whether this build answers commands from the canned table. */
export function mockEnabled(): boolean {
  return import.meta.env.VITE_MOCK_DATA === 'true';
}

/** The canned answer of `name` (nothing for a command without one); arguments play no part. */
export async function mockExecute(name: string): Promise<unknown> {
  console.log('invoke mockExecute ', name);
  return mockResults[name];
}
