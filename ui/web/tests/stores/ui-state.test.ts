import { beforeEach, describe, expect, it } from 'vitest';
import { createApp } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { useUIState } from '../../src/stores/ui-state';
import { useNavigation } from '../../src/composables/use-navigation';
import { useContentHeight } from '../../src/composables/use-content-height';

function withRouter() {
  const view = { render: () => null };
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/android/recentFiles', component: view },
      { path: '/android/transferMission/:tabName?', component: view },
      { path: '/android/allFiles/:id/:name?', component: view },
      { path: '/android/myHome', component: view },
    ],
  });
  const pinia = createPinia();
  const app = createApp({}).use(router).use(pinia);
  setActivePinia(pinia);
  const { navChange } = app.runWithContext(() => useNavigation());
  return { router, navChange, ui: useUIState() };
}

describe('navigation', () => {
  it('opens a menu at its default path first, then where it was left', async () => {
    const { router, navChange, ui } = withRouter();
    await navChange('allFiles');
    expect(router.currentRoute.value.fullPath).toBe('/android/allFiles/0/File');
    expect(router.currentRoute.value.params).toEqual({ id: '0', name: 'File' });
    expect(ui.focusMenu).toBe('allFiles');

    ui.updateFocusMenu('allFiles', 'allFiles/01HFOLDER');
    await navChange('recentFiles');
    expect(router.currentRoute.value.fullPath).toBe('/android/recentFiles');
    await navChange('allFiles');
    expect(router.currentRoute.value.fullPath).toBe('/android/allFiles/01HFOLDER');
  });

  it('replaces the history entry instead of adding one', async () => {
    const { router, navChange } = withRouter();
    await router.push('/android/recentFiles');
    const before = historyPosition(router);
    await navChange('myHome');
    await navChange('transferMission/download');
    expect(router.currentRoute.value.params.tabName).toBe('download');
    expect(historyPosition(router)).toBe(before);
  });

  it('keeps each menu its own back path and the counters at 0', () => {
    setActivePinia(createPinia());
    const ui = useUIState();
    ui.updateBack('allFiles', 'allFiles/0/File');
    expect(ui.getBackPath('allFiles')).toBe('allFiles/0/File');
    expect(ui.getBackPath('recentFiles')).toBeUndefined();
    expect([ui.uploadingTaskNumber, ui.downloadingTaskNumber]).toEqual([0, 0]);
  });
});

// The memory history's position: replacing leaves it where it is.
function historyPosition(router: ReturnType<typeof createRouter>): number {
  return (router.options.history.state as { position?: number }).position ?? 0;
}

describe('content heights', () => {
  beforeEach(() => setActivePinia(createPinia()));

  it('leave room for the app bar and the bottom navigation', () => {
    const ui = useUIState();
    const heights = useContentHeight();
    ui.updateBodyHeight(700);
    heights.calcContentHeight();
    expect(heights.contentStyleObject.height).toBe('596px');
    expect(heights.contentWrapStyleObject.height).toBe('596px');
    expect(heights.contentWithoutAppbarWrapStyleObject.height).toBe('644px');
  });

  it('keep the first heights when the page is too low', () => {
    const ui = useUIState();
    const heights = useContentHeight();
    ui.updateBodyHeight(100);
    heights.calcContentHeight();
    expect(heights.contentStyleObject.height).toBe('230px');
    expect(heights.contentWrapStyleObject.height).toBe('230px');
    expect(heights.contentWithoutAppbarWrapStyleObject.height).toBe('44px');
  });
});
