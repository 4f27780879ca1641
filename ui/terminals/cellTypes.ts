// What a terminal cell and its parts share: its properties and its status.
import type { FocusGrant } from "../shell/focusGrant";

export type TerminalStatus = "booting" | "running" | "exited" | "error";

export interface TerminalCellProps {
  command?: string;
  args?: string[];
  cwd?: string;
  onExit?: () => void;
  trace: boolean;
  traceSource: string;
  traceSourceId?: string;
  traceLabel?: string;
  // Shown in the cell's header, where no tab names it (the grid).
  label?: string;
  tabId: string;
  spawnTag?: string;
  active?: boolean;
  // Each new number moves the keyboard into this cell's terminal once: the
  // user opened or chose it.
  focusRequest?: number;
  // The user's act behind the request: the move waits a frame, and the
  // user may have gone elsewhere by then.
  focusGrant?: FocusGrant | null;
}
