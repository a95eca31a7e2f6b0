// The ticked rows of a list. A tick box is handled with its row's state before the click: a ticked row
// leaves the selection, an unticked one joins it; the caller then flips the row's `isSelected`. The
// selection keeps ids only, so it survives the rows being replaced by equal ones.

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

  /** A click on `row`'s tick box: updates the selection, then flips the row's box. */
  function tick(row: Tickable): void {
    if (row.isSelected) selection.fileIds.delete(row.id);
    else selection.fileIds.add(row.id);
    update();
    row.isSelected = !row.isSelected;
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

  return { selection, tick, clear, ids, single };
}
