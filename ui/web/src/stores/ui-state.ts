// `UIState`: the page's navigation state (focus menu, the last place and back path of each menu), the
// all-files title and the measured page size. One instance per page load, never persisted.

import { defineStore } from 'pinia';

/** The route path a menu opens when it has no last route path yet. */
export const defaultRoutePaths: Record<string, string> = {
  recentFiles: 'recentFiles',
  'transferMission/download': 'transferMission/download',
  'transferMission/upload': 'transferMission/upload',
  allFiles: 'allFiles/0/File',
  settings: 'settings',
  myHome: 'myHome',
};

export const useUIState = defineStore('UIState', {
  state: () => ({
    focusMenuName: '',
    uploadingTask: 0,
    downloadingTask: 0,
    windowTitle: '',
    lastRouteParam: {} as Record<string, string>,
    backPath: {} as Record<string, string>,
    bodyWidth: 0,
    bodyHeight: 0,
    // Bumped after the main key unlocks: the view on screen loaded while it was locked, so the layout
    // creates it again under a new key.
    viewGeneration: 0,
  }),
  getters: {
    focusMenu: (state) => state.focusMenuName,
    uploadingTaskNumber: (state) => state.uploadingTask,
    downloadingTaskNumber: (state) => state.downloadingTask,
    title: (state) => state.windowTitle,
    getLastRouteParam: (state) => (menu: string): string | undefined => state.lastRouteParam[menu],
    getBackPath: (state) => (menu: string): string | undefined => state.backPath[menu],
    getBodyWidth: (state) => state.bodyWidth,
    getBodyHeight: (state) => state.bodyHeight,
  },
  actions: {
    updateFocusMenu(menu: string, path: string) {
      this.focusMenuName = menu;
      this.lastRouteParam[menu] = path;
    },
    updateUploadingTask(n: number) {
      this.uploadingTask = n;
    },
    updateDownloadingTask(n: number) {
      this.downloadingTask = n;
    },
    updateTitle(text: string) {
      this.windowTitle = text;
    },
    updateBodyWidth(n: number) {
      this.bodyWidth = n;
    },
    updateBodyHeight(n: number) {
      this.bodyHeight = n;
    },
    updateBack(menu: string, path: string) {
      this.backPath[menu] = path;
    },
    reloadView() {
      this.viewGeneration++;
    },
  },
});
