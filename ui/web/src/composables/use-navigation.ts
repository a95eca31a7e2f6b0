// `navChange`: switches to a menu where the user last left it, replacing the current history entry so
// the back history does not grow.

import { useRouter } from 'vue-router';
import { getRoutePrefix } from '../platform';
import { defaultRoutePaths, useUIState } from '../stores/ui-state';

export function useNavigation() {
  const router = useRouter();
  const ui = useUIState();

  async function navChange(menu: string): Promise<void> {
    const path = ui.getLastRouteParam(menu) ?? defaultRoutePaths[menu] ?? menu;
    ui.updateFocusMenu(menu, path);
    const prefix = await getRoutePrefix();
    await router.replace(`${prefix}/${path}`);
  }

  return { navChange };
}
