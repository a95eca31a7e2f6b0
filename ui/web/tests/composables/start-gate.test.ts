import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { callCommand } from '../../src/bridge';
import { KEY_LOCKED, useStartGate } from '../../src/composables/use-start-gate';
import { useUIState } from '../../src/stores/ui-state';
import { json, rejection, stubBridge, type Answer } from '../support/bridge';

const ok = (data: unknown) => json({ code: 'SUCCESS', msg: null, data });
const fail = (msg: string) => json({ code: 'FAIL', msg, data: null });

// A native side with settings (or none), a locked key, and one right password.
function nativeSide({ setUp = true, locked = true, password = 'right' } = {}) {
  return (cmd: string, args: Record<string, unknown>): Answer => {
    switch (cmd) {
      case 'query_base_settings':
        return ok({ setting_id: setUp ? '1700000000000' : '' });
      case 'need_password':
        return ok(locked);
      case 'validate_password':
        return args.password === password ? ok(true) : fail('settings.error.password.incorrect');
      case 'modify_store_info':
        return fail(KEY_LOCKED);
      default:
        return rejection(`Command ${cmd} not found`);
    }
  };
}

describe('start gate', () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.unstubAllGlobals());

  it('shows the wizard without asking for the password when nothing is set up', async () => {
    const calls = stubBridge(nativeSide({ setUp: false }));
    const gate = useStartGate();
    await gate.runGate();
    expect(gate.currentPage.value).toBe('setup');
    expect(gate.params.showPasswordDialog).toBe(false);
    expect(calls.map((c) => c.cmd)).toEqual(['query_base_settings']);
  });

  it('shows the overlay while the key is locked, and nothing once it is unlocked', async () => {
    stubBridge(nativeSide());
    const locked = useStartGate();
    await locked.runGate();
    expect([locked.currentPage.value, locked.params.showPasswordDialog]).toEqual(['main', true]);

    stubBridge(nativeSide({ locked: false }));
    const unlocked = useStartGate();
    await unlocked.runGate();
    expect([unlocked.currentPage.value, unlocked.params.showPasswordDialog]).toEqual(['main', false]);
  });

  it('ends silently when the native side fails to answer', async () => {
    stubBridge(() => rejection('bridge unreachable'));
    const gate = useStartGate();
    await gate.runGate();
    expect([gate.currentPage.value, gate.params.showPasswordDialog]).toEqual(['main', false]);
  });

  it('keeps the overlay with the refusal under the field for a wrong password', async () => {
    const calls = stubBridge(nativeSide());
    const gate = useStartGate();
    await gate.runGate();
    gate.params.password = ' wrong ';
    await gate.doSubmit();
    await gate.doSubmit();
    expect(gate.params.msg).toEqual(['settings.error.password.incorrect']);
    expect(gate.params.showPasswordDialog).toBe(true);
    expect(gate.checkingPassword.value).toBe(false);
    // Sent as typed, blanks included.
    expect(calls.filter((c) => c.cmd === 'validate_password').map((c) => c.args)).toEqual([
      { password: ' wrong ' },
      { password: ' wrong ' },
    ]);
  });

  it('closes the overlay on the right password and makes the view on screen load again', async () => {
    stubBridge(nativeSide());
    const ui = useUIState();
    const gate = useStartGate();
    await gate.runGate();
    gate.params.password = 'right';
    const before = ui.viewGeneration;
    const submitting = gate.doSubmit();
    expect(gate.checkingPassword.value).toBe(true);
    await submitting;
    expect([gate.params.showPasswordDialog, gate.checkingPassword.value]).toEqual([false, false]);
    expect(ui.viewGeneration).toBe(before + 1);
  });

  it('opens the overlay when any command meets the locked key', async () => {
    stubBridge(nativeSide({ locked: false }));
    const gate = useStartGate();
    const stop = gate.watchLockedKey();
    await gate.runGate();
    expect(gate.params.showPasswordDialog).toBe(false);
    await expect(callCommand('modify_store_info', {})).rejects.toEqual([{ field: '', errors: [KEY_LOCKED] }]);
    expect(gate.params.showPasswordDialog).toBe(true);

    gate.params.showPasswordDialog = false;
    stop();
    await expect(callCommand('modify_store_info', {})).rejects.toBeTruthy();
    expect(gate.params.showPasswordDialog).toBe(false);
  });

  it('leaves the wizard alone on a locked-key answer', async () => {
    stubBridge(nativeSide({ setUp: false }));
    const gate = useStartGate();
    const stop = gate.watchLockedKey();
    await gate.runGate();
    await expect(callCommand('modify_store_info', {})).rejects.toBeTruthy();
    expect(gate.params.showPasswordDialog).toBe(false);
    stop();
  });
});
