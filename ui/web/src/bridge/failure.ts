// How a failed command reaches the views: a list of `FieldErrors`, one per line of the failure text. A
// line is either a bare message key or a validation line "field: key1, key2". The views never show the
// field, only the translated keys.

/** One parsed line of a failure text. */
export interface FieldErrors {
  field: string;
  errors: string[];
}

/** A translation function: message key in, text out (the key itself when there is no text). */
export type Translate = (key: string) => string;

/** Parses failure lines; a colon separates the field from its comma-separated keys. */
export function parseMessageLines(lines: string[]): FieldErrors[] {
  return lines.map(parseLine);
}

/** All message keys of a failure, in order. */
export function flattenErrors(list?: FieldErrors[] | null): string[] {
  return (list ?? []).flatMap((record) => record?.errors ?? []);
}

/** The translated texts of a failure, one per key (the password overlay shows them line by line). */
export function failureTexts(failure: unknown, t: Translate): string[] {
  return flattenErrors(Array.isArray(failure) ? (failure as FieldErrors[]) : []).map((key) => t(key));
}

/** A failure as one message-bar text: the translated keys joined by ";". */
export function failureMessage(failure: unknown, t: Translate): string {
  return keysMessage(flattenErrors(Array.isArray(failure) ? (failure as FieldErrors[]) : []), t);
}

/** Message keys as one message-bar text, by the same rule. */
export function keysMessage(keys: string[], t: Translate): string {
  return keys.map((key) => t(key)).join(';');
}

function parseLine(line: string): FieldErrors {
  const pieces = line.split(':');
  if (pieces.length === 1) return { field: '', errors: [line.trim()] };
  // Only the text between the first and the second colon carries keys.
  return { field: pieces[0], errors: pieces[1].trim().split(',').map((key) => key.trim()) };
}
