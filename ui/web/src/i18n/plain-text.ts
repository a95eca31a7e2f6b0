// Catalogue texts spell a few characters as numeric character references ("&#124;" for the bar, which
// the message syntax reserves). Shown as text, never as markup, they read as characters once decoded.

/** `text` with its numeric character references ("&#124;", "&#x7C;") turned into their characters. */
export function decodeCharacterReferences(text: string): string {
  return text.replace(/&#(x[0-9a-fA-F]+|[0-9]+);/g, (reference, digits: string) => {
    const code = digits[0] === 'x' ? parseInt(digits.slice(1), 16) : parseInt(digits, 10);
    return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : reference;
  });
}
