// One handle per store file for the page's life. The host keeps one
// in-memory store per file, so every module writing the same file sees the
// others' keys; sharing the handle here also avoids opening it repeatedly.
import { StoreFile } from "../host/services";

export const SETTINGS_FILE = "vantrel-settings.json";
export const LAYOUT_FILE = "vantrel-layout.json";
export const WORKSPACE_FILE = "vantrel-workspace.json";

const handles = new Map<string, Promise<StoreFile>>();

export function openStoreFile(path: string): Promise<StoreFile> {
  let handle = handles.get(path);
  if (!handle) {
    const loading = StoreFile.load(path);
    handle = loading;
    handles.set(path, loading);
    // A failed load is tried again on the next use.
    loading.catch(() => {
      if (handles.get(path) === loading) handles.delete(path);
    });
  }
  return handle;
}

// Tests start each case with a fresh host.
export function forgetStoreFiles(): void {
  handles.clear();
}
