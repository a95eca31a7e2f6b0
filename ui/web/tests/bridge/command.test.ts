import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callCommand, flattenErrors } from '../../src/bridge';
import { json, rejection, stubBridge, type Answer } from '../support/bridge';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

function answering(answer: Answer) {
  return stubBridge(() => answer);
}

describe('callCommand on success', () => {
  it('posts the command with its arguments unchanged to the bridge', async () => {
    const calls = answering(json({ code: 'SUCCESS', data: null }));
    await callCommand('list_dir_by_pid', { pid: '0', pageNo: 1, orderType: 3 });
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe('/__ovd/ipc');
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.credentials).toBe('same-origin');
    expect(JSON.parse(String(calls[0].init.body))).toEqual({
      cmd: 'list_dir_by_pid',
      args: { pid: '0', pageNo: 1, orderType: 3 },
    });
  });

  it('sends an empty arguments object when none is given', async () => {
    const calls = answering(json({ code: 'SUCCESS', data: true }));
    await callCommand('need_password');
    expect(calls[0].args).toEqual({});
  });

  it('resolves with the data under camelCase keys', async () => {
    answering(json({ code: 'SUCCESS', msg: null, data: { setting_id: '17', cache_size: 5 } }));
    await expect(callCommand('query_base_settings', {})).resolves.toEqual({ settingId: '17', cacheSize: 5 });
  });

  it('converts the records of a page but not their nested maps', async () => {
    answering(
      json({
        code: 'SUCCESS',
        data: { total: 1, records: [{ file_type: 106, err_msg: '', extra: { file_id: 'x' } }] },
      }),
    );
    await expect(callCommand('query_upload_tasks', {})).resolves.toEqual({
      total: 1,
      records: [{ fileType: 106, errMsg: '', extra: { file_id: 'x' } }],
    });
  });

  it.each([true, false, null, 0, 'text'])('resolves with scalar data %j as it is', async (data) => {
    answering(json({ code: 'SUCCESS', data }));
    await expect(callCommand('need_password', {})).resolves.toBe(data);
  });

  it('resolves with nothing when the success carries no data', async () => {
    answering(json({ code: 'SUCCESS' }));
    await expect(callCommand('clean_playlist', {})).resolves.toBeUndefined();
  });
});

describe('callCommand on failure', () => {
  it('rejects with one record per line of msg', async () => {
    const msg = 'name: settings.error.name.invalid\npassword: settings.error.password.length.exceed, settings.error.password.invalid';
    answering(json({ code: 'FAIL', msg }));
    const failure = await callCommand('app_setup', {}).catch((e) => e);
    expect(failure).toEqual([
      { field: 'name', errors: ['settings.error.name.invalid'] },
      { field: 'password', errors: ['settings.error.password.length.exceed', 'settings.error.password.invalid'] },
    ]);
    expect(console.log).toHaveBeenCalledWith('msg ', 'app_setup', msg);
  });

  it.each(['FAIL', 'success', 'SUCCESS ', ''])('takes the failure path for code %j', async (code) => {
    answering(json({ code, msg: 'error.gfile.file.not.exists', data: { a: 1 } }));
    await expect(callCommand('get_file_info', { id: 'x' })).rejects.toEqual([
      { field: '', errors: ['error.gfile.file.not.exists'] },
    ]);
  });

  it('rejects with the parsed text of a bridge rejection', async () => {
    answering(rejection('Command nope not found'));
    const failure = await callCommand('nope', {}).catch((e) => e);
    expect(failure).toEqual([{ field: '', errors: ['Command nope not found'] }]);
    expect(console.error).toHaveBeenCalledWith('error', 'Command nope not found', 'nope');
  });

  it('splits a multi-line rejection and keeps only the text between the first two colons', async () => {
    answering(rejection('invalid args `fileId` for command `stream_uri`: invalid type: integer `5`\nsecond'));
    await expect(callCommand('stream_uri', { fileId: 5 })).rejects.toEqual([
      { field: 'invalid args `fileId` for command `stream_uri`', errors: ['invalid type'] },
      { field: '', errors: ['second'] },
    ]);
  });

  it.each<[string, Answer]>([
    ['another status', { status: 403, body: '' }],
    ['a body that is not JSON', { status: 200, body: '<html>' }],
    ['an answer that is no envelope', json(null)],
    ['an envelope without code', json({ data: 1 })],
    ['a failure without msg', json({ code: 'FAIL' })],
  ])('rejects with a failure list for %s', async (_name, answer) => {
    answering(answer);
    const failure = await callCommand('need_password', {}).catch((e) => e);
    expect(Array.isArray(failure)).toBe(true);
    expect(flattenErrors(failure).length).toBeGreaterThan(0);
    expect(flattenErrors(failure).every((key) => key !== '')).toBe(true);
  });

  it('rejects with a failure list when the request itself fails', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    const failure = await callCommand('need_password', {}).catch((e) => e);
    expect(flattenErrors(failure).join()).toContain('Failed to fetch');
  });
});

describe('overlapping calls', () => {
  it('settle independently in the order their answers arrive', async () => {
    const release: Record<string, () => void> = {};
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      const { cmd } = JSON.parse(String(init.body));
      return new Promise<Response>((resolve) => {
        release[cmd] = () => resolve(new Response(JSON.stringify({ code: 'SUCCESS', data: cmd })));
      });
    });
    const settled: string[] = [];
    const first = callCommand('first', {}).then((v) => settled.push(v));
    const second = callCommand('second', {}).then((v) => settled.push(v));
    await vi.waitFor(() => expect(Object.keys(release)).toHaveLength(2));
    release.second();
    await second;
    release.first();
    await first;
    expect(settled).toEqual(['second', 'first']);
  });
});

describe('mock mode', () => {
  it('answers from the canned table without calling the bridge', async () => {
    vi.stubEnv('VITE_MOCK_DATA', 'true');
    const calls = answering(json({ code: 'SUCCESS', data: 'real' }));
    await expect(callCommand('query_base_settings', { ignored: 1 })).resolves.toEqual({ settingId: '1' });
    await expect(callCommand('need_password', {})).resolves.toBeUndefined();
    expect(calls).toHaveLength(0);
  });
});
