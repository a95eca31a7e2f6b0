// The page's router: HTML5 history addresses, so a route such as "/android/recentFiles" is a real path
// that the bridge answers with the entry page on reload. Every view is its own chunk, loaded on its
// route's first visit (the wizard's also when the start gate shows it). There is no route for "/" and no
// fallback: an address that matches nothing shows an empty content area.

import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router';
import { loadSetup } from '../views/load-setup';

const routes: RouteRecordRaw[] = [
  {
    name: 'androidRecentFiles',
    path: '/android/recentFiles',
    component: () => import('../views/recent-files/index.vue'),
  },
  {
    name: 'androidTransferMission',
    path: '/android/transferMission/:tabName?',
    component: () => import('../views/transfer-mission/index.vue'),
  },
  {
    name: 'androidAllFiles',
    path: '/android/allFiles/:id/:name?',
    component: () => import('../views/all-files/index.vue'),
  },
  { name: 'androidSettings', path: '/android/settings', component: loadSetup },
  { name: 'androidMyHome', path: '/android/myHome', component: () => import('../views/my-home/my-home.vue') },
];

export default createRouter({
  history: createWebHistory('/'),
  routes,
});
