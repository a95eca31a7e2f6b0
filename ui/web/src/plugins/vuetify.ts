// The component library: icons as SVG path data of the Material Design set, and the library's own light
// theme and defaults. Components and directives are not registered here: the build imports each one into
// the chunk whose templates use it (vite.config.ts), so the first screen does not wait for the code and
// styles of components that only later views show.

import 'vuetify/styles';
import { createVuetify } from 'vuetify';
import { aliases, mdi } from 'vuetify/iconsets/mdi-svg';

export default createVuetify({
  icons: { defaultSet: 'mdi', aliases, sets: { mdi } },
});
