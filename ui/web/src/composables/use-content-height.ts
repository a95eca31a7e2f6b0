// Heights of the scrolling content areas, from the page height that the main layout measures. They are
// computed when a view calls `calcContentHeight` (at its mount), not on later size changes.

import { reactive } from 'vue';
import { useUIState } from '../stores/ui-state';

const APP_BAR_HEIGHT = 48;
const BOTTOM_NAV_HEIGHT = 56;
const INITIAL_HEIGHT = '230px';

export function useContentHeight() {
  const ui = useUIState();
  const contentStyleObject = reactive({ height: INITIAL_HEIGHT, width: '100%' });
  const contentWrapStyleObject = reactive({ height: INITIAL_HEIGHT, position: 'relative' as const, top: '48px' });
  const contentWithoutAppbarWrapStyleObject = reactive({ height: INITIAL_HEIGHT });

  function calcContentHeight(): void {
    const h = ui.getBodyHeight - APP_BAR_HEIGHT - BOTTOM_NAV_HEIGHT;
    if (h > 0) {
      contentStyleObject.height = `${h}px`;
      contentWrapStyleObject.height = `${h}px`;
    }
    contentWithoutAppbarWrapStyleObject.height = `${ui.getBodyHeight - BOTTOM_NAV_HEIGHT}px`;
  }

  return { contentStyleObject, contentWrapStyleObject, contentWithoutAppbarWrapStyleObject, calcContentHeight };
}
