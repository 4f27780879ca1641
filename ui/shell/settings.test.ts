import { afterEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import {
  clampInt,
  DEFAULT_SETTINGS,
  loadSettings,
  monospaceFontStack,
  MONOSPACE_FALLBACK,
  normalizeSettings,
  readSettingsEarly,
  saveSettings,
  takeEarlySettings,
} from "./settings";
import { createFakeHost } from "./testing/fakeHost";

afterEach(() => setHostTransport(null));

describe("normalizeSettings", () => {
  it.each([
    ["missing", undefined, {}],
    ["null", null, {}],
    ["a text", "dark", {}],
    ["a number", 7, {}],
    ["a list", [{ theme: "light" }], {}],
    ["unknown fields dropped", { colour: "red", theme: "light" }, { theme: "light" }],
    ["font size above the range", { editorFontSize: 40 }, { editorFontSize: 32 }],
    ["font size below the range, rounded first", { terminalFontSize: 7.6 }, { terminalFontSize: 8 }],
    ["half rounds upwards", { editorFontSize: 12.5 }, { editorFontSize: 13 }],
    ["half below rounds upwards too", { editorTabSize: 3.5 }, { editorTabSize: 4 }],
    ["a numeric text is not a number", { editorFontSize: "14" }, {}],
    ["NaN", { editorFontSize: Number.NaN }, {}],
    ["infinite", { terminalScrollback: Number.POSITIVE_INFINITY }, {}],
    ["scrollback above", { terminalScrollback: 250000 }, { terminalScrollback: 100000 }],
    ["scrollback below", { terminalScrollback: 0 }, { terminalScrollback: 100 }],
    ["tab size bounds", { editorTabSize: 0 }, { editorTabSize: 1 }],
    ["theme only exactly light", { theme: "Light" }, {}],
    ["cursor style outside the list", { cursorStyle: "beam" }, {}],
    ["cursor style in the list", { cursorStyle: "underline" }, { cursorStyle: "underline" }],
    ["a blink that is not a bool", { cursorBlink: "false" }, {}],
    ["a blink off", { cursorBlink: false }, { cursorBlink: false }],
    ["mute that is not a bool", { corvinMuted: 1 }, {}],
    ["texts kept as they are", { fontFamily: "  Fira Code ", defaultShell: "zsh", corvinVoice: "urn:v" }, { fontFamily: "  Fira Code ", defaultShell: "zsh", corvinVoice: "urn:v" }],
    ["texts of another type", { fontFamily: 3, defaultShell: null, corvinVoice: {} }, {}],
  ])("%s", (_name, stored, changed) => {
    expect(normalizeSettings(stored)).toEqual({ ...DEFAULT_SETTINGS, ...changed });
  });

  it("hands out a fresh copy of the defaults", () => {
    const a = normalizeSettings(null);
    a.theme = "light";
    expect(normalizeSettings(null).theme).toBe("dark");
  });
});

describe("clampInt", () => {
  it.each([
    [5.5, 6],
    [-0.5, 1],
    [1e9, 10],
    [Number.NaN, 4],
    [Number.NEGATIVE_INFINITY, 4],
  ])("%d → %d in 1..10 (default 4)", (value, expected) => {
    expect(clampInt(value, 1, 10, 4)).toBe(expected);
  });
});

describe("monospaceFontStack", () => {
  it.each([
    ["", MONOSPACE_FALLBACK],
    ["   ", MONOSPACE_FALLBACK],
    ["  Fira Code ", `Fira Code, ${MONOSPACE_FALLBACK}`],
  ])("%j", (family, expected) => {
    expect(monospaceFontStack(family)).toBe(expected);
  });
});

describe("settings in the store file", () => {
  it("reads the stored record field by field", async () => {
    createFakeHost({ disk: { "vantrel-settings.json": { settings: { theme: "light", editorFontSize: 99 } } } });
    expect(await loadSettings()).toEqual({ ...DEFAULT_SETTINGS, theme: "light", editorFontSize: 32 });
  });

  it("gives the defaults when the file cannot be read", async () => {
    const host = createFakeHost();
    host.fail("load");
    expect(await loadSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it("saves the whole record and logs a failed save without throwing", async () => {
    const host = createFakeHost();
    await saveSettings({ ...DEFAULT_SETTINGS, corvinMuted: true });
    expect(host.disk("vantrel-settings.json")).toEqual({ settings: { ...DEFAULT_SETTINGS, corvinMuted: true } });

    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("save");
    await expect(saveSettings(DEFAULT_SETTINGS)).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith("[settings] saveSettings failed:", expect.any(Error));
    error.mockRestore();
  });

  it("an early read is taken once, and a save before it is taken makes it stale", async () => {
    const host = createFakeHost({ disk: { "vantrel-settings.json": { settings: { theme: "light" } } } });
    const gets = () => host.calls("plugin:store|get").length;
    readSettingsEarly();
    expect((await loadSettings()).theme).toBe("light");
    expect(gets()).toBe(1);
    await loadSettings();
    expect(gets()).toBe(2);

    readSettingsEarly();
    await vi.waitFor(() => expect(gets()).toBe(3));
    await saveSettings({ ...DEFAULT_SETTINGS, theme: "dark" });
    expect(takeEarlySettings()).toBeNull();
    expect((await loadSettings()).theme).toBe("dark");

    readSettingsEarly();
    await vi.waitFor(() => expect(takeEarlySettings()?.theme).toBe("dark"));
    expect(takeEarlySettings()).toBeNull();
  });
});
