// Result keys arrive as the native field names in snake_case; the views use camelCase. Only the top level
// of each object is converted (and the objects inside its arrays): a nested plain object keeps its own
// keys, because some answers are maps keyed by file ids or names that must stay as they are.

/** `value` with the keys of its objects converted to camelCase, as described above. */
export function camelizeKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(camelizeKeys);
  if (!isObject(value)) return value;
  const converted: Record<string, unknown> = {};
  for (const [key, inner] of Object.entries(value)) {
    converted[toCamelCase(key)] = Array.isArray(inner) ? camelizeKeys(inner) : inner;
  }
  return converted;
}

/** "uploaded_bytes" → "uploadedBytes"; a key without "_" is kept as it is, capitals included. */
export function toCamelCase(key: string): string {
  if (!key.includes('_')) return key;
  return key.toLowerCase().replace(/_([a-z])/g, (_match, letter: string) => letter.toUpperCase());
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}
