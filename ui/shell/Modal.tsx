// The dialogs' shared frame: a dimmed backdrop whose press closes, a panel
// that keeps its own presses, and Escape anywhere to close.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";

export function Modal({
  onClose,
  label,
  width = 440,
  children,
}: {
  onClose: () => void;
  label: string;
  width?: number;
  children: ReactNode;
}) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div className="vt-backdrop" onMouseDown={() => onClose()}>
      <div
        className="vt-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        style={{ "--vt-dialog-width": `${width}px` } as CSSProperties}
        onMouseDown={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
