// The page's router: HTML5 history addresses, so a route such as "/android/recentFiles" is a real path
// that the bridge answers with the entry page on reload.

import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router';

const routes: RouteRecordRaw[] = [];

export default createRouter({
  history: createWebHistory('/'),
  routes,
});
