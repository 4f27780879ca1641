// What the editor pane takes from the shell's file index, search panel, quick
// open and unsaved-changes guard.
export interface FileIndexEntry {
  path: string;
  name: string;
  rel: string;
}

export async function buildFileIndex(_workspacePath: string): Promise<FileIndexEntry[]> {
  return [];
}

export async function confirmDiscardUnsaved(): Promise<boolean> {
  return true;
}

export function setUnsavedEditorFiles(_names: string[]): void {}
