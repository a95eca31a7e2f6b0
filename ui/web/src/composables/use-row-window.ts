// Virtual rendering of a long list of rows: only the rows near the visible part of the list's scrolling
// ancestor are in the DOM; two spacers above and below stand for the rest, so the scroll height and the
// scroll position are those of the whole list. Rows may differ in height (long names wrap): each shown
// row is measured with a ResizeObserver and keeps its height by id, and a row never shown counts as the
// mean of the measured ones (or the caller's estimate before any was measured).
//
// The rows array is read, never written. It should be shallow (rows not made deeply reactive): the window
// follows the array's length and elements, not the rows' fields.
//
// One instance per list; it lives on the page's single script thread.

import { computed, onBeforeUnmount, onMounted, shallowRef, type ComponentPublicInstance, type Ref } from 'vue';

/** Rows rendered beyond each edge of the visible part, this many pixels' worth: a wheel step or two. */
const OVERSCAN_PX = 320;

/** A row of the list as the window needs it. */
export interface WindowRow {
  id: string;
}

/**
 * The top of every row and, last, the height of the whole list: offsets[i] is where row i starts,
 * offsets[rows.length] where the last one ends.
 */
export function rowOffsets(rows: readonly WindowRow[], heightOf: (id: string) => number): Float64Array {
  const offsets = new Float64Array(rows.length + 1);
  // forEach, not an indexed loop: on a reactive array it is tracked once for the whole array instead
  // of once per row.
  rows.forEach((row, i) => (offsets[i + 1] = offsets[i] + heightOf(row.id)));
  return offsets;
}

/** The index of the row that covers `y` (rows end at their bottom edge, exclusive); clamped to the rows. */
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (offsets[mid] <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** The rows [first, last) that meet the band from `top` to `bottom` (list coordinates, in pixels). */
export function rowRange(offsets: Float64Array, top: number, bottom: number): { first: number; last: number } {
  const count = offsets.length - 1;
  if (count <= 0 || bottom < top) return { first: 0, last: 0 };
  return { first: rowAt(offsets, top), last: Math.min(count, rowAt(offsets, bottom) + 1) };
}

/** The nearest ancestor of `element` that scrolls vertically; null when the document itself scrolls. */
function scrollParentOf(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll') return node;
  }
  return null;
}

/**
 * The window over `rows()`. Bind `topSpacer` as the ref of the spacer before the first row, `measure` (with
 * the row's id) as the ref of every shown row's element, and size the spacers with `padTop` and
 * `padBottom`. `estimate()` is the height assumed for rows not measured yet. The rows scroll with the
 * nearest scrolling ancestor of `root` (the list's own element: elements inside it, such as a list that
 * may overflow but never has to, are not taken for the scroller).
 */
export function useRowWindow<T extends WindowRow>(
  rows: () => readonly T[],
  estimate: () => number,
  root: Ref<HTMLElement | null>,
) {
  const topSpacer: Ref<HTMLElement | null> = shallowRef(null);
  // The visible band in list coordinates (0 is the top of the first row).
  const band = shallowRef({ top: 0, bottom: typeof window === 'undefined' ? 800 : window.innerHeight });

  const heights = new Map<string, number>();
  let measuredSum = 0;
  const measuredCount = shallowRef(0);
  // Bumped whenever a measured height changes, so the offsets are summed again.
  const heightsChanged = shallowRef(0);

  const fallback = () => (measuredCount.value > 0 ? measuredSum / measuredCount.value : estimate());
  const offsets = computed(() => {
    void heightsChanged.value;
    const assumed = fallback();
    return rowOffsets(rows(), (id) => heights.get(id) ?? assumed);
  });
  // Separate numbers, so that a scroll inside the same rows changes nothing downstream.
  const first = computed(() => rowRange(offsets.value, band.value.top - OVERSCAN_PX, band.value.bottom + OVERSCAN_PX).first);
  const last = computed(() => rowRange(offsets.value, band.value.top - OVERSCAN_PX, band.value.bottom + OVERSCAN_PX).last);
  const shown = computed(() => rows().slice(first.value, last.value));
  const padTop = computed(() => offsets.value[first.value] ?? 0);
  const padBottom = computed(() => {
    const all = offsets.value;
    return all[all.length - 1] - (all[last.value] ?? 0);
  });

  function remember(id: string, height: number): void {
    const known = heights.get(id);
    if (known === height) return;
    if (known === undefined) measuredCount.value++;
    measuredSum += height - (known ?? 0);
    heights.set(id, height);
    heightsChanged.value++;
  }

  /** Forgets every measured height (the rows take another form). */
  function forgetHeights(): void {
    heights.clear();
    measuredSum = 0;
    measuredCount.value = 0;
    heightsChanged.value++;
  }

  let container: HTMLElement | null = null;
  let rowObserver: ResizeObserver | null = null;
  let containerObserver: ResizeObserver | null = null;
  // The id of every row element being measured.
  const idOf = new WeakMap<Element, string>();

  // The band is taken from the scrolling parent's box, not cut to the window: a dialog that slides in
  // moves both without a scroll or resize to tell us.
  function follow(): void {
    const spacer = topSpacer.value;
    if (!spacer) return;
    const view = container ? container.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    const listTop = spacer.getBoundingClientRect().top;
    const next = { top: view.top - listTop, bottom: view.bottom - listTop };
    if (next.top !== band.value.top || next.bottom !== band.value.bottom) band.value = next;
  }

  function onRowsResized(entries: ResizeObserverEntry[]): void {
    for (const entry of entries) {
      const element = entry.target as HTMLElement;
      // A row that left the DOM reports a size of 0; it keeps the height it had.
      if (!element.isConnected) {
        rowObserver?.unobserve(element);
        idOf.delete(element);
        continue;
      }
      const id = idOf.get(element);
      const height = entry.borderBoxSize?.[0]?.blockSize ?? element.offsetHeight;
      if (id && height > 0) remember(id, height);
    }
  }

  /**
   * The ref callback of the shown row `id`: starts measuring its element when it first shows `id`. An
   * element the list reuses for another row is observed afresh, since an observer reports only changes
   * after its first report, and the new row may have the old one's height.
   */
  function measure(target: Element | ComponentPublicInstance | null, id: string): void {
    const element = target instanceof Element ? target : (target?.$el as Element | undefined);
    if (!element || idOf.get(element) === id) return;
    rowObserver ??= new ResizeObserver(onRowsResized);
    if (idOf.has(element)) rowObserver.unobserve(element);
    idOf.set(element, id);
    rowObserver.observe(element);
  }

  const scrollTarget = () => container ?? window;

  onMounted(() => {
    container = root.value ? scrollParentOf(root.value) : null;
    scrollTarget().addEventListener('scroll', follow, { passive: true });
    window.addEventListener('resize', follow, { passive: true });
    if (container) {
      containerObserver = new ResizeObserver(follow);
      containerObserver.observe(container);
    }
    follow();
  });

  onBeforeUnmount(() => {
    scrollTarget().removeEventListener('scroll', follow);
    window.removeEventListener('resize', follow);
    rowObserver?.disconnect();
    containerObserver?.disconnect();
  });

  return { topSpacer, measure, shown, first, padTop, padBottom, forgetHeights, follow };
}
