// `callCommand`: the one road by which views call the native commands. The native side answers every
// command with the envelope {code, msg, data}; this turns it into a settled promise: the data of a
// success with camelCase keys, or, for any failure, a list of `FieldErrors`. Calls are independent and
// may overlap; nothing is cached or queued.

import { camelizeKeys } from './convert';
import { parseMessageLines, type FieldErrors } from './failure';
import { mockExecute, mockEnabled } from './mock';
import { rawInvoke, reasonText } from './transport';

/** The native side's result envelope. */
export interface ResponseResult {
  code: string;
  msg?: string | null;
  data?: unknown;
}

// Shown when an answer carries no failure text of its own; the catalogue translates it.
const GENERIC_FAILURE_KEY = 'failed';

/** Sees every failure of every command, before the caller does. */
export type FailureObserver = (name: string, failure: FieldErrors[]) => void;

const failureObservers = new Set<FailureObserver>();

/**
 * Lets `observer` see every command failure (the start gate watches for the locked-key answer that any
 * view may get); returns the function that stops it.
 */
export function observeFailures(observer: FailureObserver): () => void {
  failureObservers.add(observer);
  return () => failureObservers.delete(observer);
}

/** Calls the native command `name`; rejects with a list of `FieldErrors`. */
export async function callCommand<T = any>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (mockEnabled()) {
    console.log('mock data');
    return mockExecute(name) as T;
  }
  let answer: unknown;
  try {
    answer = await rawInvoke(name, args);
  } catch (reason) {
    const text = reasonText(reason);
    console.error('error', text, name);
    throw failed(name, text);
  }
  if (!isEnvelope(answer)) {
    console.error('error', 'answer is no result envelope', name);
    throw failed(name, GENERIC_FAILURE_KEY);
  }
  if (answer.code === 'SUCCESS') return camelizeKeys(answer.data) as T;
  console.log('msg ', name, answer.msg);
  throw failed(name, typeof answer.msg === 'string' && answer.msg !== '' ? answer.msg : GENERIC_FAILURE_KEY);
}

function failed(name: string, text: string): FieldErrors[] {
  const failure = parseMessageLines(text.split('\n'));
  for (const observer of failureObservers) {
    try {
      observer(name, failure);
    } catch (error) {
      console.error('failure observer failed', name, error);
    }
  }
  return failure;
}

function isEnvelope(answer: unknown): answer is ResponseResult {
  return typeof answer === 'object' && answer !== null && typeof (answer as ResponseResult).code === 'string';
}
