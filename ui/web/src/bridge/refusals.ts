// Rejections of the shell's plugins that a view answers with a message of its own instead of the
// sentence itself.

// The dialog plugin's answer when the program runs without a window (a browser tab on the printed
// address): there is no display to show a native file chooser on.
const CHOOSER_WITHOUT_DISPLAY = 'the file chooser is not available without a display';

/** Whether `reason`, a rejection of `rawInvoke`, says that the file chooser needs the program's window. */
export function chooserNeedsWindow(reason: unknown): boolean {
  return reason === CHOOSER_WITHOUT_DISPLAY;
}
