// The settings dialog: every change applies and saves at once.
import { useId, type ReactNode } from "react";
import { CORVIN_NAME } from "./brand";
import { Modal } from "./Modal";
import {
  clampInt,
  CURSOR_STYLES,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  SCROLLBACK_MAX,
  SCROLLBACK_MIN,
  TAB_SIZE_MAX,
  TAB_SIZE_MIN,
  type CursorStyle,
  type Theme,
} from "./settings";
import { useSettings, useSpeechVoices, type SettingsApi } from "./SettingsProvider";
import { voiceId } from "./voices";

export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="vt-settings-section">
      <h3 className="vt-caps">{title}</h3>
      {children}
    </section>
  );
}

export function SettingsRow({ label, htmlFor, children }: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="vt-settings-row">
      <label htmlFor={htmlFor}>{label}</label>
      <div className="vt-settings-control">{children}</div>
    </div>
  );
}

function Note({ children }: { children: ReactNode }) {
  return <p className="vt-settings-note">{children}</p>;
}

export function StepButton({ label, disabled, onClick, children }: { label: string; disabled: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="vt-step" aria-label={label} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export function NumberStepper({
  id,
  value,
  min,
  max,
  onChange,
}: {
  id?: string;
  value: number;
  min: number;
  max: number;
  onChange: (value: number) => void;
}) {
  const set = (v: number) => onChange(clampInt(v, min, max, value));
  return (
    <div className="vt-stepper">
      <StepButton label="Decrease" disabled={value <= min} onClick={() => set(value - 1)}>
        −
      </StepButton>
      <input
        id={id}
        type="number"
        min={min}
        max={max}
        value={value}
        // An emptied field reads as 0, which clamps to the minimum.
        onChange={(e) => set(Number(e.currentTarget.value))}
      />
      <StepButton label="Increase" disabled={value >= max} onClick={() => set(value + 1)}>
        +
      </StepButton>
    </div>
  );
}

export function NumberField({
  id,
  value,
  min,
  max,
  step,
  onChange,
}: {
  id?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}) {
  // The same − and + as every stepper, a step at a time; typing commits on leaving.
  const set = (v: number) => {
    const next = clampInt(v, min, max, value);
    if (next !== value) onChange(next);
  };
  return (
    <div className="vt-stepper">
      <StepButton label="Decrease" disabled={value <= min} onClick={() => set(value - step)}>
        −
      </StepButton>
      <input
        id={id}
        key={value}
        className="vt-number-field"
        type="number"
        min={min}
        max={max}
        step={step}
        defaultValue={value}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
        }}
        onBlur={(e) => {
          const input = e.currentTarget;
          const read = Number(input.value.trim() === "" ? 0 : input.value);
          const next = Number.isFinite(read) ? clampInt(read, min, max, value) : value;
          // The key only changes with the value; show the committed number either way.
          input.value = String(next);
          if (next !== value) onChange(next);
        }}
      />
      <StepButton label="Increase" disabled={value >= max} onClick={() => set(value + step)}>
        +
      </StepButton>
    </div>
  );
}

export function ToggleSwitch({ id, checked, onChange }: { id?: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <button
      id={id}
      type="button"
      role="switch"
      aria-checked={checked}
      className={checked ? "vt-switch vt-switch-on" : "vt-switch"}
      onClick={() => onChange(!checked)}
    >
      <span className="vt-switch-knob" />
    </button>
  );
}

const THEMES: Theme[] = ["dark", "light"];

interface SectionProps {
  settings: SettingsApi["settings"];
  update: SettingsApi["update"];
  id: (name: string) => string;
}

function AppearanceSettings({ settings, update }: SectionProps) {
  return (
    <SettingsSection title="Appearance">
      <SettingsRow label="Theme">
        <div className="vt-segmented" role="group" aria-label="Theme">
          {THEMES.map((theme) => (
            <button
              key={theme}
              type="button"
              aria-pressed={settings.theme === theme}
              className={settings.theme === theme ? "vt-seg vt-seg-capitalized vt-seg-on" : "vt-seg vt-seg-capitalized"}
              onClick={() => update({ theme })}
            >
              {theme}
            </button>
          ))}
        </div>
      </SettingsRow>
    </SettingsSection>
  );
}

function EditorSettings({ settings, update, id }: SectionProps) {
  return (
    <SettingsSection title="Editor">
      <SettingsRow label="Font family" htmlFor={id("font-family")}>
        <input
          id={id("font-family")}
          type="text"
          placeholder="default"
          spellCheck={false}
          value={settings.fontFamily}
          onChange={(e) => update({ fontFamily: e.currentTarget.value })}
        />
      </SettingsRow>
      <Note>
        Monospace family for editor + terminal (e.g. <code>Fira Code</code>, <code>Cascadia Code</code>). Blank uses the
        built-in stack.
      </Note>
      <SettingsRow label="Font size" htmlFor={id("editor-font-size")}>
        <NumberStepper
          id={id("editor-font-size")}
          value={settings.editorFontSize}
          min={FONT_SIZE_MIN}
          max={FONT_SIZE_MAX}
          onChange={(editorFontSize) => update({ editorFontSize })}
        />
      </SettingsRow>
      <SettingsRow label="Tab size" htmlFor={id("tab-size")}>
        <NumberStepper
          id={id("tab-size")}
          value={settings.editorTabSize}
          min={TAB_SIZE_MIN}
          max={TAB_SIZE_MAX}
          onChange={(editorTabSize) => update({ editorTabSize })}
        />
      </SettingsRow>
    </SettingsSection>
  );
}

function TerminalSettings({ settings, update, id }: SectionProps) {
  return (
    <SettingsSection title="Terminal">
      <SettingsRow label="Font size" htmlFor={id("terminal-font-size")}>
        <NumberStepper
          id={id("terminal-font-size")}
          value={settings.terminalFontSize}
          min={FONT_SIZE_MIN}
          max={FONT_SIZE_MAX}
          onChange={(terminalFontSize) => update({ terminalFontSize })}
        />
      </SettingsRow>
      <SettingsRow label="Scrollback" htmlFor={id("scrollback")}>
        <NumberField
          id={id("scrollback")}
          value={settings.terminalScrollback}
          min={SCROLLBACK_MIN}
          max={SCROLLBACK_MAX}
          step={500}
          onChange={(terminalScrollback) => update({ terminalScrollback })}
        />
      </SettingsRow>
      <SettingsRow label="Cursor blink" htmlFor={id("cursor-blink")}>
        <ToggleSwitch id={id("cursor-blink")} checked={settings.cursorBlink} onChange={(cursorBlink) => update({ cursorBlink })} />
      </SettingsRow>
      <SettingsRow label="Cursor style" htmlFor={id("cursor-style")}>
        <select
          id={id("cursor-style")}
          value={settings.cursorStyle}
          onChange={(e) => update({ cursorStyle: e.currentTarget.value as CursorStyle })}
        >
          {CURSOR_STYLES.map((style) => (
            <option key={style} value={style}>
              {style}
            </option>
          ))}
        </select>
      </SettingsRow>
    </SettingsSection>
  );
}

function ShellSettings({ settings, update, id }: SectionProps) {
  return (
    <SettingsSection title="Shell">
      <SettingsRow label="Default shell" htmlFor={id("default-shell")}>
        <input
          id={id("default-shell")}
          type="text"
          placeholder="auto-detect"
          spellCheck={false}
          value={settings.defaultShell}
          onChange={(e) => update({ defaultShell: e.currentTarget.value })}
        />
      </SettingsRow>
      <Note>
        Executable for new terminals (e.g. <code>bash</code>, <code>zsh</code>, <code>fish</code>). Blank auto-detects.
        Existing tabs keep their shell.
      </Note>
    </SettingsSection>
  );
}

function CorvinSettings({ settings, update, id, voices }: SectionProps & { voices: SpeechSynthesisVoice[] }) {
  return (
    <SettingsSection title={CORVIN_NAME}>
      <SettingsRow label="Mute replies" htmlFor={id("muted")}>
        <ToggleSwitch id={id("muted")} checked={settings.corvinMuted} onChange={(corvinMuted) => update({ corvinMuted })} />
      </SettingsRow>
      <SettingsRow label="Voice" htmlFor={id("voice")}>
        <select id={id("voice")} value={settings.corvinVoice} onChange={(e) => update({ corvinVoice: e.currentTarget.value })}>
          <option value="">Auto</option>
          {voices.map((voice) => (
            <option key={voiceId(voice)} value={voiceId(voice)}>
              {voice.name}
            </option>
          ))}
        </select>
      </SettingsRow>
      <Note>
        Captions always show {CORVIN_NAME}’s replies, even muted. Voice list comes from Linux — empty until it loads.
      </Note>
    </SettingsSection>
  );
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const { settings, update, reset } = useSettings();
  const voices = useSpeechVoices();
  const ids = useId();
  const id = (name: string) => `${ids}-${name}`;
  const section = { settings, update, id };

  return (
    <Modal onClose={onClose} label="Settings">
      <header className="vt-dialog-header">
        <h2>Settings</h2>
        <button type="button" className="vt-icon-button" aria-label="Close settings" title="Close settings" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="vt-dialog-body">
        <AppearanceSettings {...section} />
        <EditorSettings {...section} />
        <TerminalSettings {...section} />
        <ShellSettings {...section} />
        <CorvinSettings {...section} voices={voices} />
      </div>
      <footer className="vt-dialog-footer">
        <button type="button" className="vt-button" onClick={reset}>
          Reset to defaults
        </button>
        <button type="button" className="vt-button vt-button-primary" onClick={onClose}>
          Done
        </button>
      </footer>
    </Modal>
  );
}
