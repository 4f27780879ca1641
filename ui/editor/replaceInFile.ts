// One file's replacement for the Search tab, respecting open editor tabs.
export interface FileReplaceOutcome {
  changed: boolean;
  count: number;
  skipped: boolean;
}

export interface ReplaceModel {
  getValue(): string;
  getVersionId(): number;
  // Replaces the whole text as one undoable edit.
  replaceAll(text: string): void;
}

export interface ReplaceTarget {
  // The open tab of the path, if any.
  tab: { dirty: boolean; contents: string } | null;
  model: ReplaceModel | null;
  readStrict(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  // After the edit's own change notice, so the tab ends clean.
  markClean(path: string, contents?: string): void;
}

export type Transform = (text: string) => { text: string; count: number };

const NONE: FileReplaceOutcome = { changed: false, count: 0, skipped: false };
const SKIPPED: FileReplaceOutcome = { changed: false, count: 0, skipped: true };

export async function replaceInFile(target: ReplaceTarget, path: string, transform: Transform): Promise<FileReplaceOutcome> {
  const { tab, model } = target;
  if (tab) {
    if (tab.dirty) return SKIPPED;
    const version = model ? model.getVersionId() : -1;
    // A clean tab holds what was read or saved; the file may have changed
    // on disk since, and that change is not the tab's to overwrite. The
    // tab's own text serves only when the file can't be read as text.
    let text: string;
    try {
      text = await target.readStrict(path);
      if (text.includes("\u0000")) return NONE;
    } catch {
      text = model ? model.getValue() : tab.contents;
    }
    // Typed while the file was read: the tab holds unsaved text now.
    if (model && model.getVersionId() !== version) return SKIPPED;
    const out = transform(text);
    if (out.count === 0) return NONE;
    try {
      await target.write(path, out.text);
    } catch {
      return NONE;
    }
    if (model) {
      // Typed while the write ran: the file on disk is replaced all the same,
      // so it counts as changed; the user's text stays in the editor, unsaved.
      if (model.getVersionId() !== version) return { changed: true, count: out.count, skipped: false };
      model.replaceAll(out.text);
      target.markClean(path);
    } else {
      target.markClean(path, out.text);
    }
    return { changed: true, count: out.count, skipped: false };
  }
  let text: string;
  try {
    text = await target.readStrict(path);
  } catch {
    return NONE;
  }
  if (text.includes("\u0000")) return NONE;
  const out = transform(text);
  if (out.count === 0) return NONE;
  try {
    await target.write(path, out.text);
  } catch {
    return NONE;
  }
  return { changed: true, count: out.count, skipped: false };
}
