import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listen, registerCallback } from '../../src/bridge';
import { runCallback } from '../../src/bridge/callbacks';
import { json, rejection, stubBridge, useStoredToken, TEST_TOKEN, type RecordedCall } from '../support/bridge';

// The browser's event stream at the transport boundary: the test pushes messages into it.
class FakeEventSource {
  static instances: FakeEventSource[] = [];
  static opensBySelf = true;
  onmessage: ((message: MessageEvent<string>) => void) | null = null;
  onopen: (() => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
    if (FakeEventSource.opensBySelf) setTimeout(() => this.onopen?.(), 0);
  }
  close() {
    this.closed = true;
  }
  emit(data: unknown) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) } as MessageEvent<string>);
  }
}

let calls: RecordedCall[];
let nextId: number;

beforeEach(() => {
  FakeEventSource.instances = [];
  FakeEventSource.opensBySelf = true;
  nextId = 40;
  vi.stubGlobal('EventSource', FakeEventSource);
  useStoredToken(TEST_TOKEN);
  calls = stubBridge((cmd) => (cmd === 'event.listen' ? json(nextId++) : json(null)));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function stream(): FakeEventSource {
  expect(FakeEventSource.instances).toHaveLength(1);
  return FakeEventSource.instances[0];
}

describe('event subscriptions', () => {
  it('subscribe over the bridge and share one stream', async () => {
    const unlistenUp = await listen('uploading_progress', () => {});
    const unlistenDown = await listen('downloading_progress', () => {});
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['event.listen', { event: 'uploading_progress' }],
      ['event.listen', { event: 'downloading_progress' }],
    ]);
    // The bridge's tests hold the same capability for the same token.
    expect(stream().url).toBe('/__ovd/events?cap=9ac36d3ec08d13768d37ab76331b8d5bededb246d0ac6c538361462c8ad5f1e6');
    await unlistenUp();
    await unlistenDown();
  });

  it('deliver each message to the listeners of its event name only', async () => {
    const up: unknown[] = [];
    const down: unknown[] = [];
    const unlistenUp = await listen('uploading_progress', (e) => up.push(e));
    const unlistenDown = await listen('downloading_progress', (e) => down.push(e));
    const payload = { total: 1, records: [{ file_id: 'a' }] };
    stream().emit({ event: 'uploading_progress', payload });
    stream().emit({ event: 'other', payload: 1 });
    stream().emit('not json');
    stream().emit({ payload: 2 });
    expect(up).toEqual([{ event: 'uploading_progress', id: 40, payload }]);
    expect(down).toEqual([]);
    await unlistenUp();
    await unlistenDown();
  });

  it('deliver to every listener even when one of them throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: number[] = [];
    const first = await listen('uploading_progress', () => {
      throw new Error('broken view');
    });
    const second = await listen('uploading_progress', () => seen.push(2));
    stream().emit({ event: 'uploading_progress', payload: null });
    expect(seen).toEqual([2]);
    await first();
    await second();
  });

  it('stop delivering after unlisten, tell the bridge, and close the idle stream', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('uploading_progress', (e) => seen.push(e));
    const source = stream();
    await unlisten();
    source.emit({ event: 'uploading_progress', payload: 1 });
    expect(seen).toEqual([]);
    expect(calls.at(-1)).toMatchObject({ cmd: 'event.unlisten', args: { event: 'uploading_progress', id: 40 } });
    expect(source.closed).toBe(true);
  });

  it('keep the stream open while another listener remains', async () => {
    const seen: number[] = [];
    const first = await listen('uploading_progress', () => seen.push(1));
    const second = await listen('uploading_progress', () => seen.push(2));
    await first();
    stream().emit({ event: 'uploading_progress', payload: null });
    expect(seen).toEqual([2]);
    expect(stream().closed).toBe(false);
    await second();
  });

  it('confirm a subscription only once the stream is open', async () => {
    FakeEventSource.opensBySelf = false;
    let confirmed = false;
    const pending = listen('uploading_progress', () => {}).then((unlisten) => {
      confirmed = true;
      return unlisten;
    });
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(confirmed).toBe(false);
    stream().onopen?.();
    await (await pending)();
    expect(confirmed).toBe(true);
  });

  it('confirm a subscription after a bounded wait when the stream does not open', async () => {
    vi.useFakeTimers();
    FakeEventSource.opensBySelf = false;
    const pending = listen('uploading_progress', () => {});
    await vi.advanceTimersByTimeAsync(5000);
    await (await pending)();
  });

  it('reject when the bridge refuses the subscription, leaving no stream open', async () => {
    stubBridge(() => rejection('event.listen not allowed'));
    await expect(listen('uploading_progress', () => {})).rejects.toBe('event.listen not allowed');
    expect(stream().closed).toBe(true);
  });

  it('reject an answer without a numeric id', async () => {
    stubBridge(() => json({ id: 'x' }));
    await expect(listen('uploading_progress', () => {})).rejects.toMatch(/without a subscription id/);
  });
});

describe('registerCallback', () => {
  it('gives distinct ids and drops a once callback after its first call', () => {
    const seen: unknown[] = [];
    const keep = registerCallback((v) => seen.push(['keep', v]));
    const once = registerCallback((v) => seen.push(['once', v]), true);
    expect(keep).not.toBe(once);
    expect(runCallback(once, 1)).toBe(true);
    expect(runCallback(once, 2)).toBe(false);
    expect(runCallback(keep, 3)).toBe(true);
    expect(runCallback(keep, 4)).toBe(true);
    expect(seen).toEqual([['once', 1], ['keep', 3], ['keep', 4]]);
  });
});
