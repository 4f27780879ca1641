// The Terminal pane of the grid.
export { TerminalPanel as TerminalPane } from "../../terminals/TerminalPanel";
