// Shares the settings record with every view of the signed-in interface.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { DEFAULT_SETTINGS, loadSettings, saveSettings, takeEarlySettings, type Settings } from "./settings";

export interface SettingsApi {
  settings: Settings;
  update: (patch: Partial<Settings>) => void;
  reset: () => void;
}

const SettingsContext = createContext<SettingsApi | null>(null);

function applyTheme(theme: Settings["theme"]): void {
  if (document.documentElement.getAttribute("data-theme") !== theme) document.documentElement.setAttribute("data-theme", theme);
}

export function SettingsProvider({ children }: { children: ReactNode }) {
  // Read already when the start read it early: drawn in the first frame.
  const [settings, setSettings] = useState<Settings | null>(takeEarlySettings);
  // Several updates in one tick each build on the one before.
  const current = useRef<Settings | null>(settings);

  useEffect(() => {
    if (current.current) return;
    let alive = true;
    void loadSettings().then((loaded) => {
      if (!alive) return;
      current.current = loaded;
      setSettings(loaded);
    });
    return () => {
      alive = false;
    };
  }, []);

  const theme = settings?.theme;
  useLayoutEffect(() => {
    if (theme) applyTheme(theme);
  }, [theme]);

  // A change of theme reaches the page root before any view renders with
  // it, so every view (and the stylesheet's colours) turns in one frame.
  const update = useCallback((patch: Partial<Settings>) => {
    if (!current.current) return;
    const next = { ...current.current, ...patch };
    current.current = next;
    applyTheme(next.theme);
    setSettings(next);
    void saveSettings(next);
  }, []);

  const reset = useCallback(() => {
    const next = { ...DEFAULT_SETTINGS };
    current.current = next;
    applyTheme(next.theme);
    setSettings(next);
    void saveSettings(next);
  }, []);

  const api = useMemo(() => (settings ? { settings, update, reset } : null), [settings, update, reset]);
  if (!api) return null;
  return <SettingsContext.Provider value={api}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsApi {
  const api = useContext(SettingsContext);
  if (!api) throw new Error("useSettings must be used within a SettingsProvider");
  return api;
}

function readVoices(): SpeechSynthesisVoice[] {
  const synth = typeof window !== "undefined" ? window.speechSynthesis : undefined;
  if (!synth || typeof synth.getVoices !== "function") return [];
  try {
    return synth.getVoices();
  } catch {
    return [];
  }
}

// The web view's voices, which often arrive only after a "voiceschanged".
export function useSpeechVoices(): SpeechSynthesisVoice[] {
  const [voices, setVoices] = useState<SpeechSynthesisVoice[]>(readVoices);
  useEffect(() => {
    const synth = window.speechSynthesis;
    if (!synth || typeof synth.addEventListener !== "function") return;
    const refresh = () => setVoices(readVoices());
    refresh();
    synth.addEventListener("voiceschanged", refresh);
    return () => synth.removeEventListener("voiceschanged", refresh);
  }, []);
  return voices;
}
