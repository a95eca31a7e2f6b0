// The page's bridge to the native side. Views use `callCommand` (and the display rule for its failures);
// the lower operations serve shell plugins, events and local file addresses.

export { callCommand, observeFailures, type FailureObserver, type ResponseResult } from './command';
export { camelizeKeys, toCamelCase } from './convert';
export {
  failureMessage,
  failureTexts,
  flattenErrors,
  keysMessage,
  parseMessageLines,
  type FieldErrors,
  type Translate,
} from './failure';
export { listen, unlisten, type BridgeEvent, type UnlistenFn } from './events';
export { registerCallback } from './callbacks';
export { chooserNeedsWindow } from './refusals';
export { rawInvoke, toAssetUrl, type InvokeOptions } from './transport';
