// The ticked rows of a list. The selection keeps ids only, so it survives the rows being replaced by
// equal ones, and it decides a click: a ticked row leaves it, an unticked one joins it. Each row's
// `isSelected` follows; a long list shows its tick boxes from `isTicked`, which reacts per id, so a tick
// renders only its own row.

import { reactive } from 'vue';

/** A row that can be ticked. */
export interface Tickable {
  id: string;
  isSelected?: boolean;
}

export function useFileSelection() {
  const selection = reactive({
    fileIds: new Set<string>(),
    /** Exactly one row is ticked. */
    selectedOne: false,
    /** At least one row is ticked. */
    show: false,
  });

  function update(): void {
    selection.show = selection.fileIds.size > 0;
    selection.selectedOne = selection.fileIds.size === 1;
  }

  /** A click on `row`'s tick box: updates the selection, then sets the row's box to match it. */
  function tick(row: Tickable): void {
    const ticked = !selection.fileIds.has(row.id);
    if (ticked) selection.fileIds.add(row.id);
    else selection.fileIds.delete(row.id);
    update();
    row.isSelected = ticked;
  }

  /** Whether the row `id` is ticked. */
  function isTicked(id: string): boolean {
    return selection.fileIds.has(id);
  }

  /** Unticks every row of `rows` and empties the selection. */
  function clear(rows: Tickable[]): void {
    for (const row of rows) if (row.isSelected) row.isSelected = false;
    selection.fileIds.clear();
    update();
  }

  /** The ticked ids, in the order they were ticked. */
  function ids(): string[] {
    return [...selection.fileIds];
  }

  /** The row of `rows` whose id is the only ticked one; undefined unless exactly one is ticked. */
  function single<T extends Tickable>(rows: T[]): T | undefined {
    if (selection.fileIds.size !== 1) return undefined;
    const [id] = selection.fileIds;
    return rows.find((row) => row.id === id);
  }

  return { selection, tick, clear, ids, single, isTicked };
}
