// The user's settings, or the defaults where the pane is drawn without a
// settings provider (the pane grid on its own).
import { useSettings } from "../shell/SettingsProvider";
import { DEFAULT_SETTINGS, type Settings } from "../shell/settings";

export function useTerminalSettings(): Settings {
  try {
    return useSettings().settings;
  } catch {
    return DEFAULT_SETTINGS;
  }
}
