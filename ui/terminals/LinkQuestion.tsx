// The question a clicked terminal link asks before it opens: the whole
// address, as it will be opened, in the program's own dialog.
import { useEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import { openUrl } from "../host/services";
import { Modal } from "../shell/Modal";
import { openableLink, TERMINAL_LINK_EVENT } from "./links";

export function LinkQuestion({ url, onCancel, onOpen }: { url: string; onCancel: () => void; onOpen: () => void }) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => cancelRef.current?.focus(), []);
  return (
    <Modal label="Open link" onClose={onCancel}>
      <div className="vt-dialog-header">
        <h2>Open link</h2>
      </div>
      <div className="vt-dialog-body">
        <p className="vt-muted">A program in this terminal printed this address. Open it in your browser?</p>
        <p className="vt-mono vt-term-link-address" data-testid="terminal-link-address">
          {url}
        </p>
      </div>
      <div className="vt-dialog-footer">
        <span />
        <div className="vt-header-right">
          <button ref={cancelRef} type="button" className="vt-button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="vt-button vt-button-primary" onClick={onOpen}>
            Open link
          </button>
        </div>
      </div>
    </Modal>
  );
}

// Links clicked in the cell's emulator; answers the question to show, if any.
export function useTerminalLinks(rootRef: RefObject<HTMLElement | null>, open: (url: string) => Promise<void> = openUrl) {
  const [asked, setAsked] = useState<string | null>(null);
  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    const onLink = (e: Event) => {
      const uri = (e as CustomEvent<unknown>).detail;
      const url = typeof uri === "string" ? openableLink(uri) : null;
      if (url !== null) setAsked(url);
    };
    root.addEventListener(TERMINAL_LINK_EVENT, onLink);
    return () => root.removeEventListener(TERMINAL_LINK_EVENT, onLink);
  }, [rootRef]);
  if (asked === null) return null;
  const cancel = () => setAsked(null);
  const accept = () => {
    setAsked(null);
    open(asked).catch((e) => console.warn("[terminal-cell] opening a link failed:", e));
  };
  return createPortal(<LinkQuestion url={asked} onCancel={cancel} onOpen={accept} />, document.body);
}
