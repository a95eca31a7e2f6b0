// Start-up of the page: the application on its root component, then router, store container, message
// catalogue and component library, in that order, mounted on "#app".

import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import router from './router';
import i18n from './i18n';
import vuetify from './plugins/vuetify';

createApp(App).use(router).use(createPinia()).use(i18n).use(vuetify).mount('#app');
