import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setupArguments, useSetupWizard } from '../../src/composables/use-setup-wizard';
import { STORE_TYPE_OPTIONS, toStoreTypeName, useStoreSetting } from '../../src/composables/use-store-setting';
import { json, stubBridge } from '../support/bridge';

const PASSWORD = 'Good.pass_42!';

function fillBase(wizard: ReturnType<typeof useSetupWizard>) {
  wizard.base.password = PASSWORD;
  wizard.base.passwordRepeat = PASSWORD;
}

function fillStore(wizard: ReturnType<typeof useSetupWizard>) {
  Object.assign(wizard.storeSettingData, {
    storeType: '9',
    accessKey: 'AK',
    secretKey: 'SK',
    bucketName: 'bucket',
    region: 'us-east-1',
    endpoint: '127.0.0.1:9000',
  });
}

describe('store form model', () => {
  it('lists the store types without 7 and 8 and names a type outside the list with nothing', () => {
    expect(STORE_TYPE_OPTIONS.map((o) => o.value)).toEqual(['0', '1', '2', '3', '4', '5', '6', '9']);
    expect([toStoreTypeName('0'), toStoreTypeName('9'), toStoreTypeName('7')]).toEqual(['Amazon S3', 'MinIO', '']);
  });

  it('makes new state on every call', () => {
    const a = useStoreSetting();
    const b = useStoreSetting();
    a.storeSettingData.name = 'changed';
    expect(b.storeSettingData).toMatchObject({ storeType: '0', name: 'main', accessKey: '' });
  });
});

describe('setup wizard', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('stays on the first step with empty passwords, showing the rule and no message', async () => {
    const wizard = useSetupWizard(() => {});
    await wizard.next();
    expect(wizard.step.value).toBe(0);
    expect(wizard.bar.show).toBe(false);
    expect(wizard.baseCheck.value.password.$errors.map((e) => e.$message)).toEqual(['不能为空']);
    expect(wizard.baseCheck.value.passwordRepeat.$errors.map((e) => e.$message)).toEqual(['不能为空']);
    // Blanks only count as empty too.
    wizard.base.password = '   ';
    wizard.base.passwordRepeat = '   ';
    await wizard.next();
    expect(wizard.step.value).toBe(0);
  });

  it('refuses differing passwords and an unticked lost-data box in the message bar', async () => {
    const wizard = useSetupWizard(() => {});
    wizard.base.password = PASSWORD;
    wizard.base.passwordRepeat = `${PASSWORD}x`;
    await wizard.next();
    expect([wizard.step.value, wizard.bar.message, wizard.bar.color]).toEqual([0, '两次输入的密码不一致', 'red-lighten-2']);
    wizard.base.passwordRepeat = PASSWORD;
    wizard.lostDataDanger.value = false;
    await wizard.next();
    expect([wizard.step.value, wizard.bar.message]).toEqual([0, '请了解忘记密码会导致数据丢失的风险']);
  });

  it('checks the store form when leaving the store step only', async () => {
    const wizard = useSetupWizard(() => {});
    fillBase(wizard);
    await wizard.next();
    expect(wizard.step.value).toBe(1);
    fillStore(wizard);
    wizard.storeSettingData.bucketName = '';
    await wizard.next();
    expect(wizard.step.value).toBe(1);
    expect(wizard.storeCheck.value.bucketName.$errors.map((e) => e.$message)).toEqual(['不能为空']);
    wizard.storeSettingData.bucketName = 'bucket';
    await wizard.next();
    expect(wizard.step.value).toBe(2);
    wizard.prev();
    wizard.prev();
    wizard.prev();
    expect(wizard.step.value).toBe(0);
  });

  it('sends everything in one app_setup with the fixed values and reloads a second after success', async () => {
    vi.useFakeTimers();
    const calls = stubBridge(() => json({ code: 'SUCCESS', msg: null, data: null }));
    const reload = vi.fn();
    const wizard = useSetupWizard(reload);
    fillBase(wizard);
    await wizard.next();
    fillStore(wizard);
    await wizard.next();
    wizard.sync.syncUrl = 'https://sync.example.invalid/api/sync-with-a-long-path';
    await wizard.next();
    expect(calls.map((c) => c.cmd)).toEqual(['app_setup']);
    expect(calls[0].args).toEqual({
      name: 'name',
      password: PASSWORD,
      lang: 'zh-CN',
      cacheSize: 20,
      storeType: 9,
      storeName: 'main',
      accessKey: 'AK',
      secretKey: 'SK',
      region: 'us-east-1',
      bucketName: 'bucket',
      endpoint: '127.0.0.1:9000',
      syncUrl: 'https://sync.example.invalid/api/sync-with-a-long-path',
      syncAccessKey: '',
      syncSecretKey: '',
    });
    expect([wizard.bar.message, wizard.bar.color, wizard.submitting.value]).toEqual(['设置成功', 'success', false]);
    vi.advanceTimersByTime(999);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledOnce();
  });

  it('shows a refusal by the error display rule and keeps every value', async () => {
    stubBridge(() =>
      json({ code: 'FAIL', msg: 'password: settings.error.password.length.exceed, settings.error.password.invalid', data: null }),
    );
    const reload = vi.fn();
    const wizard = useSetupWizard(reload);
    fillBase(wizard);
    await wizard.next();
    fillStore(wizard);
    await wizard.next();
    await wizard.next();
    expect(wizard.bar.message).toBe('密码不能为空或长度不能超过32个字符;密码非法');
    expect([wizard.bar.color, wizard.step.value, wizard.submitting.value]).toEqual(['red-lighten-2', 2, false]);
    expect(wizard.storeSettingData.accessKey).toBe('AK');
    expect(reload).not.toHaveBeenCalled();
  });

  it('builds the arguments from the forms as typed', () => {
    const { storeSettingData } = useStoreSetting();
    storeSettingData.storeType = '5';
    const args = setupArguments(
      { name: 'name', lang: 'zh-CN', cacheSize: '20', password: ' p ', passwordRepeat: ' p ' },
      storeSettingData,
      { syncUrl: '', syncAccessKey: '', syncSecretKey: '' },
    );
    expect(args).toMatchObject({ password: ' p ', storeType: 5, storeName: 'main', cacheSize: 20 });
  });
});
