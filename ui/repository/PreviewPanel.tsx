// The preview column: finds the workspace's dev servers, shows an attached one
// in a frame, and says when it went away. It stays mounted while hidden; its
// timers then stop and its state stays.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MutableRefObject } from "react";
import { openUrl } from "../host/services";
import { onCommand } from "../shell/events";
import { loadPreviewUrl, savePreviewUrl } from "../shell/workspace";
import {
  DEFAULT_DEV_COMMAND,
  PREVIEW_DEVICES,
  PREVIEW_RESCAN_MS,
  PREVIEW_WATCH_MS,
  devCommandFor,
  localPortOf,
  normalizePreviewUrl,
  normalizeRootUrl,
  orderByLastUrl,
  probePorts,
  scanDevServers,
  type DevServerEntry,
  type PreviewDeviceId,
} from "./devServers";
import { Waiting } from "./Waiting";
import "./preview.css";

export interface PreviewPanelProps {
  visible: boolean;
  workspacePath: string | null;
  onClose: () => void;
}

const deviceTitle = (d: (typeof PREVIEW_DEVICES)[number]) => (d.width === null ? d.label : `${d.label} · ${d.width}px`);

// The framed page may run scripts and forms as in a browser tab, but never
// steer the window it sits in, nor save files (the host refuses downloads too).
const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-modals";

// The panel's state: the servers found, the attached URL and the timers that
// rescan and watch; a workspace change starts it afresh.
function usePreview(visible: boolean, workspacePath: string | null) {
  const [servers, setServers] = useState<DevServerEntry[]>([]);
  // Whether a scan has answered since the workspace changed: until then
  // "no dev server" would be a guess.
  const [scanned, setScanned] = useState(false);
  const [attached, setAttached] = useState<string | null>(null);
  const [urlText, setUrlText] = useState("");
  const [invalid, setInvalid] = useState(false);
  const [inFlight, setInFlight] = useState(0);
  const [frameGeneration, setFrameGeneration] = useState(0);
  const [stopped, setStopped] = useState(false);
  const [lastUrl, setLastUrl] = useState<string | null>(null);
  const [device, setDevice] = useState<PreviewDeviceId>("full");
  const [devCommand, setDevCommand] = useState(DEFAULT_DEV_COMMAND);

  const newestScan = useRef(0);
  const mounted = useRef(false);
  const visibleRef = useRef(visible);
  const visibilityTurn = useRef(0);
  const workspaceRef = useRef(workspacePath);
  const workspaceTurn = useRef(0);
  const attachedRef = useRef(attached);
  const lastUrlLoad = useRef<Promise<string | null>>(Promise.resolve(null));

  visibleRef.current = visible;
  workspaceRef.current = workspacePath;
  attachedRef.current = attached;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // `keep` says whether the result still applies once it arrives.
  const scan = useCallback(async (flag: boolean, keep: () => boolean = () => true) => {
    const number = ++newestScan.current;
    if (flag) setInFlight((n) => n + 1);
    try {
      const result = await scanDevServers({
        workspacePath: workspaceRef.current,
        lastUrl: () => lastUrlLoad.current,
        isNewest: () => newestScan.current === number,
      });
      if (result !== null && mounted.current && keep()) {
        setServers(result);
        setScanned(true);
      }
    } finally {
      if (flag && mounted.current) setInFlight((n) => n - 1);
    }
  }, []);
  const rescan = useCallback(() => scan(true), [scan]);

  // A workspace change (and the mount) starts afresh; the device and the list stay.
  useEffect(() => {
    const turn = ++workspaceTurn.current;
    const current = () => mounted.current && workspaceTurn.current === turn;
    setAttached(null);
    attachedRef.current = null;
    setUrlText("");
    setInvalid(false);
    setStopped(false);
    setLastUrl(null);
    setScanned(false);
    setDevCommand(DEFAULT_DEV_COMMAND);
    if (workspacePath === null) {
      lastUrlLoad.current = Promise.resolve(null);
    } else {
      const load = loadPreviewUrl(workspacePath).catch(() => null);
      lastUrlLoad.current = load;
      void load.then((url) => {
        if (current()) setLastUrl(url);
      });
      void devCommandFor(workspacePath).then((command) => {
        if (current()) setDevCommand(command);
      });
    }
    if (visibleRef.current) void scan(true, current);
  }, [workspacePath, scan]);

  // Becoming visible with nothing attached scans at once.
  const wasVisible = useRef(visible);
  useEffect(() => {
    const turn = ++visibilityTurn.current;
    const became = visible && !wasVisible.current;
    wasVisible.current = visible;
    if (became && attachedRef.current === null) void scan(false, () => mounted.current && visibilityTurn.current === turn);
  }, [visible, scan]);

  useEffect(() => onCommand("preview.rescan", () => void rescan()), [rescan]);

  usePreviewPolling(visible, attached, rescan, mounted, attachedRef, setStopped);

  const attach = (url: string) => {
    const root = normalizeRootUrl(url);
    setAttached(root);
    attachedRef.current = root;
    setUrlText(root);
    setInvalid(false);
    setStopped(false);
    const workspace = workspaceRef.current;
    if (workspace !== null) {
      setLastUrl(root);
      lastUrlLoad.current = Promise.resolve(root);
      savePreviewUrl(workspace, root).catch((e) => console.error("[preview] storing the URL failed:", e));
    }
  };

  const submit = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const url = normalizePreviewUrl(urlText);
    if (url === null) setInvalid(true);
    else attach(url);
  };

  const detachAndRescan = () => {
    setAttached(null);
    attachedRef.current = null;
    setStopped(false);
    void rescan();
  };

  return { servers, scanned, attached, urlText, setUrlText, invalid, setInvalid, inFlight, frameGeneration, setFrameGeneration, stopped, lastUrl, device, setDevice, devCommand, rescan, attach, submit, detachAndRescan };
}

// Nothing attached: rescan now and then. Attached: watch its port.
function usePreviewPolling(
  visible: boolean,
  attached: string | null,
  rescan: () => Promise<void>,
  mounted: MutableRefObject<boolean>,
  attachedRef: MutableRefObject<string | null>,
  setStopped: (stopped: boolean) => void,
) {
  useEffect(() => {
    if (!visible || attached !== null) return;
    const timer = setInterval(() => void rescan(), PREVIEW_RESCAN_MS);
    return () => clearInterval(timer);
  }, [visible, attached, rescan]);

  // Only local servers are watched; the URL stays attached either way.
  useEffect(() => {
    if (!visible || attached === null) return;
    const port = localPortOf(attached);
    if (port === null) return;
    const timer = setInterval(() => {
      probePorts([port]).then(
        (open) => {
          if (mounted.current && attachedRef.current === attached) setStopped(!open.includes(port));
        },
        () => {},
      );
    }, PREVIEW_WATCH_MS);
    return () => clearInterval(timer);
  }, [visible, attached]);
}

export function PreviewPanel({ visible, workspacePath, onClose }: PreviewPanelProps) {
  const {
    servers,
    scanned,
    attached,
    urlText,
    setUrlText,
    invalid,
    setInvalid,
    inFlight,
    frameGeneration,
    setFrameGeneration,
    stopped,
    lastUrl,
    device,
    setDevice,
    devCommand,
    rescan,
    attach,
    submit,
    detachAndRescan,
  } = usePreview(visible, workspacePath);
  const none = attached === null;
  const chosen = PREVIEW_DEVICES.find((d) => d.id === device) ?? PREVIEW_DEVICES[2];

  return (
    <section className="vt-pv" data-testid="preview-panel" aria-label="Preview">
      <div className="vt-pv-head">
        <span className="vt-pv-title">
          <span className="vt-dot vt-dot-sky" />
          Preview
        </span>
        <button type="button" className="vt-icon-button" title="Close Preview" aria-label="Close Preview" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="vt-pv-tools">
        <input
          type="text"
          className={invalid ? "vt-pv-url vt-pv-url-invalid" : "vt-pv-url"}
          placeholder="http://localhost:5173"
          aria-label="Preview URL"
          aria-invalid={invalid}
          spellCheck={false}
          autoComplete="off"
          value={urlText}
          onChange={(e) => {
            setUrlText(e.target.value);
            setInvalid(false);
          }}
          onKeyDown={submit}
        />
        <button type="button" className="vt-icon-button" title="Refresh" aria-label="Refresh preview" disabled={none} onClick={() => setFrameGeneration((g) => g + 1)}>
          ⟳
        </button>
        <button
          type="button"
          className="vt-icon-button"
          title="Open in browser"
          aria-label="Open preview in browser"
          disabled={none}
          onClick={() => {
            if (attached !== null) openUrl(attached).catch((e) => console.error("[preview] open failed:", e));
          }}
        >
          ↗
        </button>
        <div className="vt-pv-devices" role="group" aria-label="Device width">
          {PREVIEW_DEVICES.map((d) => (
            <button
              key={d.id}
              type="button"
              className={d.id === device ? "vt-pv-device vt-pv-device-on" : "vt-pv-device"}
              title={deviceTitle(d)}
              aria-pressed={d.id === device}
              disabled={none}
              onClick={() => setDevice(d.id)}
            >
              {d.label}
            </button>
          ))}
        </div>
        <button type="button" className="vt-button vt-pv-rescan" title="Rescan dev servers" aria-label="Rescan dev servers" onClick={() => void rescan()}>
          {inFlight > 0 ? "…" : "Rescan"}
        </button>
      </div>
      {attached !== null ? (
        <div className="vt-pv-body vt-pv-attached">
          {chosen.width !== null && <div className="vt-pv-caption vt-faint">{deviceTitle(chosen)}</div>}
          <div className="vt-pv-note vt-faint">Blank? Some servers refuse embedding — use ↗ to open in your browser.</div>
          <div className="vt-pv-stage">
            <iframe
              key={frameGeneration}
              className="vt-pv-frame"
              title="Live preview"
              src={attached}
              sandbox={FRAME_SANDBOX}
              style={{ width: chosen.width === null ? "100%" : `${chosen.width}px`, maxWidth: "100%", opacity: stopped ? 0.3 : 1 }}
            />
            {stopped && (
              <div className="vt-pv-stopped" role="status">
                <span>Dev server stopped.</span>
                <button type="button" className="vt-button" onClick={detachAndRescan}>
                  Rescan
                </button>
              </div>
            )}
          </div>
        </div>
      ) : (
        <div className="vt-pv-body vt-pv-empty">
          {servers.length > 0 ? (
            <>
              <div className="vt-muted">Dev server detected:</div>
              <div className="vt-pv-servers">
                {orderByLastUrl(servers, lastUrl).map(({ entry, lastUsed }) => (
                  <button
                    key={entry.port}
                    type="button"
                    className={lastUsed ? "vt-button vt-pv-server vt-pv-server-last" : "vt-button vt-pv-server"}
                    onClick={() => attach(entry.url)}
                  >
                    {`:${entry.port}${entry.label !== null ? ` · ${entry.label}` : ""}${lastUsed ? " · last used" : ""} — Attach`}
                  </button>
                ))}
              </div>
            </>
          ) : !scanned ? (
            <Waiting active label="Looking for dev servers…" className="vt-muted" />
          ) : (
            <div className="vt-muted">
              No dev server found — run <code className="vt-mono">{devCommand}</code> in a terminal, or enter a URL above.
            </div>
          )}
          <div className="vt-pv-note vt-faint">Blank after attaching? Some servers refuse embedding — use ↗ to open in your browser.</div>
        </div>
      )}
    </section>
  );
}
