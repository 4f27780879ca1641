// The dialogs the shell mounts, from the modules that own them.
export { AgentLanesDialog } from "../repository/AgentLanesDialog";
export { NewWorkspaceWizard, type WizardMode } from "../repository/NewWorkspaceWizard";
