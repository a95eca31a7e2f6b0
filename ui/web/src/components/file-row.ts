// A file row as the page holds it: the camelCase form of a catalog listing row (times in milliseconds)
// plus the tick box state that only the page keeps.
export interface FileRow {
  id: string;
  pid: string;
  name: string;
  isFile: boolean;
  fType: number;
  size: number;
  mtime: number;
  ctime: number;
  isLocalExists?: boolean;
  mediaType?: string;
  isSelected?: boolean;
  [key: string]: unknown;
}
