// The host reads the boot needs (the stored session and the links the
// program was started with), started by the entry module before the rest of
// the bundle is evaluated, so the host answers while the page is still busy.
// Nothing here loads the backend client.
import { StoreFile, getCurrentDeepLinks } from "../host/services";

export const SESSION_STORE_FILE = "vantrel-session.json";

let storeHandle: Promise<StoreFile> | null = null;
// The one handle of "vantrel-session.json", loaded on first use.
export function sessionStoreFile(): Promise<StoreFile> {
  if (!storeHandle) {
    storeHandle = StoreFile.load(SESSION_STORE_FILE).catch((e) => {
      storeHandle = null; // the next use tries again
      throw e;
    });
  }
  return storeHandle;
}

const quiet = <T>(p: Promise<T>) => {
  p.catch(() => {});
  return p;
};

let earlyStored: Promise<unknown> | null = null;
let earlyLinks: Promise<string[] | null> | null = null;
let storedHint: Promise<boolean> = Promise.resolve(false);

export function startBootReads(): void {
  try {
    earlyStored ??= quiet(sessionStoreFile().then((store) => store.get("session")));
    earlyLinks ??= quiet(getCurrentDeepLinks());
    const read = earlyStored;
    storedHint = read.then(
      (v) => !!v && typeof v === "object" && "refresh_token" in v,
      () => false,
    );
  } catch {
    // no host (a test page): the boot asks again when it needs to
  }
}

// Whether the early read found a stored session (to fetch what a signed-in
// start needs while the backend checks it); false without an early read.
export function storedSessionHint(): Promise<boolean> {
  return storedHint;
}

// The value under key `session`: the early read once, then fresh reads.
export function readStoredSessionValue(): Promise<unknown> {
  const early = earlyStored;
  earlyStored = null;
  return early ?? sessionStoreFile().then((store) => store.get("session"));
}

// A write to the file makes an early read stale.
export function dropEarlyStoredRead(): void {
  earlyStored = null;
}

// The links the program was started with: the early query once, then fresh ones.
export function readLaunchLinks(): Promise<string[] | null> {
  const early = earlyLinks;
  earlyLinks = null;
  return early ?? getCurrentDeepLinks();
}
