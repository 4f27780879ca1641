// The view of each pane in the grid. A pane's own issue swaps its entry here.
import type { ComponentType } from "react";
import type { PaneId } from "../../shell/layout";
import { AgentsPane } from "../../team/AgentsPane";
import { EditorPanel as EditorPane } from "../../editor/EditorPanel";
import { TasksPane } from "../../team/TasksPane";
import { TerminalPane } from "./TerminalPane";

export { PreviewPane } from "./PreviewPane";

export const PANE_VIEWS: Record<PaneId, ComponentType> = {
  terminal: TerminalPane,
  editor: EditorPane,
  tasks: TasksPane,
  agents: AgentsPane,
};
