// The dialogs of both faces, closed at start: their code arrives after the
// first screen (see deferredView).
import type { ComponentProps } from "react";
import { deferredView } from "../shell/deferred";

type Props<T extends keyof Modules> = ComponentProps<Modules[T]>;
interface Modules {
  SettingsDialog: typeof import("../shell/SettingsDialog").SettingsDialog;
  AgentLanesDialog: typeof import("../repository/AgentLanesDialog").AgentLanesDialog;
  GitHubDialog: typeof import("../repository/GitHubDialog").GitHubDialog;
  NewWorkspaceWizard: typeof import("../repository/NewWorkspaceWizard").NewWorkspaceWizard;
}

export const SettingsDialog = deferredView<Props<"SettingsDialog">>(() => import("../shell/SettingsDialog"), "SettingsDialog");
export const AgentLanesDialog = deferredView<Props<"AgentLanesDialog">>(() => import("../repository/AgentLanesDialog"), "AgentLanesDialog");
export const GitHubDialog = deferredView<Props<"GitHubDialog">>(() => import("../repository/GitHubDialog"), "GitHubDialog");
export const NewWorkspaceWizard = deferredView<Props<"NewWorkspaceWizard">>(() => import("../repository/NewWorkspaceWizard"), "NewWorkspaceWizard");
