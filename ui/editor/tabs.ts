// The editor's tab list: pure operations the pane applies to its state.
import { languageIdForPath } from "./languages";

export interface EditorTab {
  path: string;
  name: string;
  contents: string;
  language: string;
  dirty: boolean;
  // Too large to open as text: the tab shows a message and has no text model.
  tooLarge?: boolean;
  // Which opening of the path this is: a text model belongs to one opening.
  opened?: number;
  // `contents` is unsaved text kept through a crash, not what the disk held.
  recovered?: boolean;
}

let openings = 0;

export function makeTab(path: string, name: string, contents: string): EditorTab {
  return { path, name, contents, language: languageIdForPath(name), dirty: false, opened: ++openings };
}

export function makeTooLargeTab(path: string, name: string): EditorTab {
  return { path, name, contents: "", language: "plaintext", dirty: false, tooLarge: true, opened: ++openings };
}

// The tabs after closing `path`, and which one is active then.
export function closeTab(
  tabs: readonly EditorTab[],
  active: string | null,
  path: string,
): { tabs: EditorTab[]; active: string | null } {
  const at = tabs.findIndex((t) => t.path === path);
  if (at < 0) return { tabs: [...tabs], active };
  const next = tabs.filter((_, i) => i !== at);
  if (active !== path) return { tabs: next, active };
  if (next.length === 0) return { tabs: next, active: null };
  return { tabs: next, active: next[Math.min(at, next.length - 1)].path };
}

// Closing several tabs (a deleted folder's files): the closing rule applied to
// each in turn, so the active one ends on a tab that is still open.
export function closeTabs(
  tabs: readonly EditorTab[],
  active: string | null,
  paths: readonly string[],
): { tabs: EditorTab[]; active: string | null } {
  let out = { tabs: [...tabs], active };
  for (const path of paths) out = closeTab(out.tabs, out.active, path);
  return out;
}

// Dragging `from` onto `onto` moves it to the other's position.
export function reorderTabs(tabs: readonly EditorTab[], from: string, onto: string): EditorTab[] {
  const a = tabs.findIndex((t) => t.path === from);
  const b = tabs.findIndex((t) => t.path === onto);
  if (a < 0 || b < 0 || a === b) return [...tabs];
  const next = [...tabs];
  const [moved] = next.splice(a, 1);
  next.splice(b, 0, moved);
  return next;
}

export function dirtyCount(tabs: readonly EditorTab[]): number {
  return tabs.filter((t) => t.dirty).length;
}
