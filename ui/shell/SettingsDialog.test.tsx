import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import { DEFAULT_SETTINGS } from "./settings";
import { SettingsDialog } from "./SettingsDialog";
import { SettingsProvider, useSettings } from "./SettingsProvider";
import { createFakeHost, type FakeHost } from "./testing/fakeHost";
import { resetUiModeForTests, setUiMode } from "./uiMode";

const FILE = "vantrel-settings.json";
let host: FakeHost;

function storedSettings() {
  return host.disk(FILE)?.settings;
}

async function open(stored?: Record<string, unknown>) {
  host = createFakeHost(stored ? { disk: { [FILE]: { settings: stored } } } : {});
  const onClose = vi.fn();
  render(
    <SettingsProvider>
      <SettingsDialog onClose={onClose} />
    </SettingsProvider>,
  );
  await screen.findByRole("dialog", { name: "Settings" });
  return onClose;
}

beforeEach(() => resetUiModeForTests());
afterEach(() => {
  setHostTransport(null);
  document.documentElement.removeAttribute("data-theme");
});

describe("SettingsProvider", () => {
  it("renders nothing until loaded, then sets the theme on the page root", async () => {
    host = createFakeHost({ disk: { [FILE]: { settings: { theme: "light" } } } });
    const { container } = render(
      <SettingsProvider>
        <span>inside</span>
      </SettingsProvider>,
    );
    expect(container.textContent).toBe("");
    await screen.findByText("inside");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("turns the page root's theme before any view renders with the new one", async () => {
    host = createFakeHost();
    const seen: string[] = [];
    let api: ReturnType<typeof useSettings> | null = null;
    const Probe = () => {
      api = useSettings();
      // What a view drawing this theme finds on the root, render by render.
      seen.push(`${api.settings.theme}:${document.documentElement.getAttribute("data-theme")}`);
      return null;
    };
    render(
      <SettingsProvider>
        <Probe />
      </SettingsProvider>,
    );
    await waitFor(() => expect(api).not.toBeNull());
    seen.length = 0;
    act(() => api!.update({ theme: "light" }));
    act(() => api!.update({ theme: "dark" }));
    act(() => api!.reset());
    act(() => api!.update({ theme: "light" }));
    expect(seen).toEqual(["light:light", "dark:dark", "dark:dark", "light:light"]);
  });

  it("fails outside a provider with its own text", () => {
    const Probe = () => {
      useSettings();
      return null;
    };
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useSettings must be used within a SettingsProvider");
    error.mockRestore();
  });

  it("builds each update on the one before, even in one tick", async () => {
    host = createFakeHost();
    let api: ReturnType<typeof useSettings> | null = null;
    const Probe = () => {
      api = useSettings();
      return null;
    };
    render(
      <SettingsProvider>
        <Probe />
      </SettingsProvider>,
    );
    await waitFor(() => expect(api).not.toBeNull());
    act(() => {
      api!.update({ editorFontSize: 20 });
      api!.update({ cursorBlink: false });
    });
    await waitFor(() => expect(storedSettings()).toEqual({ ...DEFAULT_SETTINGS, editorFontSize: 20, cursorBlink: false }));
  });
});

describe("SettingsDialog", () => {
  it("shows every section in order with its notes", async () => {
    await open();
    const titles = screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent);
    expect(titles).toEqual(["Appearance", "Editor", "Terminal", "Shell", "Corvin"]);
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain(
      "Monospace family for editor + terminal (e.g. Fira Code, Cascadia Code). Blank uses the built-in stack.",
    );
    expect(dialog.textContent).toContain("Executable for new terminals (e.g. bash, zsh, fish). Blank auto-detects. Existing tabs keep their shell.");
    expect(dialog.textContent).toContain("Captions always show Corvin’s replies, even muted. Voice list comes from Linux — empty until it loads.");
    expect(screen.getByPlaceholderText("default")).toBeTruthy();
    expect(screen.getByPlaceholderText("auto-detect")).toBeTruthy();
  });

  it("switches the theme at once and saves it", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "light" }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(screen.getByRole("button", { name: "light" }).getAttribute("aria-pressed")).toBe("true");
    await waitFor(() => expect(storedSettings()).toMatchObject({ theme: "light" }));
  });

  it("disables the steppers at their bounds", async () => {
    await open({ editorTabSize: 1, editorFontSize: 32 });
    const [fontRow, tabRow] = ["Font size", "Tab size"].map((label) => screen.getAllByText(label)[0].parentElement!);
    const button = (row: HTMLElement, name: string) => Array.from(row.querySelectorAll("button")).find((b) => b.getAttribute("aria-label") === name)!;
    expect(button(tabRow, "Decrease").disabled).toBe(true);
    expect(button(tabRow, "Increase").disabled).toBe(false);
    expect(button(fontRow, "Increase").disabled).toBe(true);
    fireEvent.click(button(fontRow, "Decrease"));
    await waitFor(() => expect(storedSettings()).toMatchObject({ editorFontSize: 31 }));
  });

  it("clamps a stepper's typed value at once; an emptied field shows the minimum", async () => {
    await open();
    const tab = screen.getByLabelText("Tab size") as HTMLInputElement;
    fireEvent.change(tab, { target: { value: "12" } });
    expect(tab.value).toBe("8");
    fireEvent.change(tab, { target: { value: "" } });
    expect(tab.value).toBe("1");
    await waitFor(() => expect(storedSettings()).toMatchObject({ editorTabSize: 1 }));
  });

  it.each([
    ["250000", 100000],
    ["", 100],
    ["1234.5", 1235],
  ])("scrollback %j commits %d on leaving the field", async (typed, stored) => {
    await open();
    const field = screen.getByLabelText("Scrollback") as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    await waitFor(() => expect(storedSettings()).toMatchObject({ terminalScrollback: stored }));
    expect((screen.getByLabelText("Scrollback") as HTMLInputElement).value).toBe(String(stored));
  });

  it.each([
    [5000, "Increase", 5500],
    [5000, "Decrease", 4500],
    [99800, "Increase", 100000],
    [300, "Decrease", 100],
  ])("scrollback %d: %s steps by 500 within the bounds", async (start, name, stored) => {
    await open({ terminalScrollback: start });
    const row = screen.getByLabelText("Scrollback").closest(".vt-settings-row") as HTMLElement;
    fireEvent.click(Array.from(row.querySelectorAll("button")).find((b) => b.getAttribute("aria-label") === name)!);
    await waitFor(() => expect(storedSettings()).toMatchObject({ terminalScrollback: stored }));
    expect((screen.getByLabelText("Scrollback") as HTMLInputElement).value).toBe(String(stored));
  });

  it("scrollback's steppers stop at its bounds", async () => {
    for (const [value, disabled] of [
      [100, "Decrease"],
      [100000, "Increase"],
    ] as const) {
      await open({ terminalScrollback: value });
      const row = screen.getByLabelText("Scrollback").closest(".vt-settings-row") as HTMLElement;
      const off = Array.from(row.querySelectorAll("button")).filter((b) => b.disabled).map((b) => b.getAttribute("aria-label"));
      expect(off).toEqual([disabled]);
      cleanup();
    }
  });

  it("shows the committed number even when the stored value does not change", async () => {
    await open({ terminalScrollback: 100000 });
    const field = screen.getByLabelText("Scrollback") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "250000" } });
    fireEvent.blur(field);
    expect((screen.getByLabelText("Scrollback") as HTMLInputElement).value).toBe("100000");
  });

  it("saves text fields on every keystroke, blanks included", async () => {
    await open();
    fireEvent.change(screen.getByLabelText("Font family"), { target: { value: " Fira Code " } });
    fireEvent.change(screen.getByLabelText("Default shell"), { target: { value: "fish" } });
    await waitFor(() => expect(storedSettings()).toMatchObject({ fontFamily: " Fira Code ", defaultShell: "fish" }));
    fireEvent.change(screen.getByLabelText("Font family"), { target: { value: "" } });
    await waitFor(() => expect(storedSettings()).toMatchObject({ fontFamily: "" }));
  });

  it("flips switches and picks drop-down entries", async () => {
    await open();
    const blink = screen.getByRole("switch", { name: "Cursor blink" });
    expect(blink.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(blink);
    expect(blink.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getByRole("switch", { name: "Mute replies" }));
    fireEvent.change(screen.getByLabelText("Cursor style"), { target: { value: "bar" } });
    await waitFor(() => expect(storedSettings()).toMatchObject({ cursorBlink: false, corvinMuted: true, cursorStyle: "bar" }));
  });

  it("lists the speech voices, also those that arrive later", async () => {
    const synth = new EventTarget() as EventTarget & { getVoices: () => { name: string; voiceURI: string }[] };
    let voices = [{ name: "Alice", voiceURI: "urn:alice" }];
    synth.getVoices = () => voices;
    Object.defineProperty(window, "speechSynthesis", { value: synth, configurable: true });
    try {
      await open();
      const voice = screen.getByLabelText("Voice") as HTMLSelectElement;
      expect(Array.from(voice.options).map((o) => [o.textContent, o.value])).toEqual([["Auto", ""], ["Alice", "urn:alice"]]);
      voices = [...voices, { name: "Bob", voiceURI: "urn:bob" }];
      act(() => {
        synth.dispatchEvent(new Event("voiceschanged"));
      });
      expect(Array.from(voice.options).map((o) => o.value)).toEqual(["", "urn:alice", "urn:bob"]);
      fireEvent.change(voice, { target: { value: "urn:bob" } });
      await waitFor(() => expect(storedSettings()).toMatchObject({ corvinVoice: "urn:bob" }));
    } finally {
      delete (window as { speechSynthesis?: unknown }).speechSynthesis;
    }
  });

  it("names URI-less voices (as WebKitGTK's are) by their names, so each can be chosen", async () => {
    const synth = new EventTarget() as EventTarget & { getVoices: () => { name: string; voiceURI: string }[] };
    synth.getVoices = () => [
      { name: "kal", voiceURI: "" },
      { name: "slt", voiceURI: "" },
    ];
    Object.defineProperty(window, "speechSynthesis", { value: synth, configurable: true });
    try {
      await open();
      const voice = screen.getByLabelText("Voice") as HTMLSelectElement;
      expect(Array.from(voice.options).map((o) => o.value)).toEqual(["", "kal", "slt"]);
      fireEvent.change(voice, { target: { value: "slt" } });
      await waitFor(() => expect(storedSettings()).toMatchObject({ corvinVoice: "slt" }));
    } finally {
      delete (window as { speechSynthesis?: unknown }).speechSynthesis;
    }
  });

  it("closes on Escape, a backdrop press, × and Done, but not on a press inside", async () => {
    const onClose = await open();
    const dialog = screen.getByRole("dialog");
    fireEvent.mouseDown(dialog);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    // A whole press on the backdrop: its release and click close nothing more.
    fireEvent.mouseDown(dialog.parentElement!);
    fireEvent.mouseUp(dialog.parentElement!);
    fireEvent.click(dialog.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(4);
    await act(() => new Promise((r) => setTimeout(r, 0)));
  });

  it("Reset to defaults after a mode change leaves both keys in the file", async () => {
    await open({ theme: "light", editorFontSize: 20 });
    setUiMode("advanced");
    await waitFor(() => expect(host.disk(FILE)?.uiMode).toBe("advanced"));
    fireEvent.click(screen.getByRole("button", { name: "Reset to defaults" }));
    await waitFor(() => expect(storedSettings()).toEqual(DEFAULT_SETTINGS));
    expect(host.disk(FILE)).toEqual({ uiMode: "advanced", settings: DEFAULT_SETTINGS });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
