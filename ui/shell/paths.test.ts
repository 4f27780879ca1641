import { describe, expect, it } from "vitest";
import { displayName, editedRawName, hasRawBytes, nameFromBytes, textOfOutput } from "./paths";

const bytes = (...b: number[]) => new Uint8Array(b);
const utf8 = (s: string) => new TextEncoder().encode(s);

describe("names that are not UTF-8", () => {
  // The same texts the host's file service hands out for these bytes.
  it.each([
    ["plain", utf8("src/main.ts"), "src/main.ts"],
    ["valid non-ASCII", utf8("café 😀"), "café 😀"],
    ["valid U+FFFD", utf8("a\uFFFD"), "a\uFFFD"],
    ["stray byte", bytes(0x61, 0xff), "a\u0000FF"],
    ["another stray byte", bytes(0x61, 0xfe), "a\u0000FE"],
    ["NUL itself", bytes(0x61, 0x00), "a\u000000"],
    ["cut-off sequence", bytes(0xe2, 0x82, 0x78), "\u0000E2\u000082x"],
    ["overlong", bytes(0xc0, 0xaf), "\u0000C0\u0000AF"],
    ["surrogate", bytes(0xed, 0xa0, 0x80), "\u0000ED\u0000A0\u000080"],
    ["lead byte before a valid character", bytes(0xc3, 0xc3, 0xa9), "\u0000C3é"],
  ])("%s", (_what, input, text) => {
    expect(nameFromBytes(input)).toBe(text);
  });

  it("shows look-alikes apart and marks them, and leaves other names as they are", () => {
    const shown = ["a\u0000FF", "a\u0000FE", "a\uFFFD"].map(displayName);
    expect(shown).toEqual(["a\\xFF", "a\\xFE", "a\uFFFD"]);
    expect(["a\u0000FF", "a\uFFFD", "src/x.ts"].map(hasRawBytes)).toEqual([true, false, false]);
    expect(displayName("Could not delete /w/a\u0000FF: gone")).toBe("Could not delete /w/a\\xFF: gone");
    // A highlighted match may cut a name anywhere: the pieces still show as the whole does.
    for (const cut of [1, 2, 3]) {
      expect(displayName("a\u0000FF".slice(0, cut)) + displayName("a\u0000FF".slice(cut))).toBe("a\\xFF");
    }
  });

  // A rename field shows the name escaped; what the user left keeps its bytes.
  it.each([
    ["left as shown", "a\u0000FF", "a\\xFF", "a\u0000FF"],
    ["typed before the stray byte", "a\u0000FF.txt", "ba\\xFF.txt", "ba\u0000FF.txt"],
    ["extension changed after it", "a\u0000FF.txt", "a\\xFF.md", "a\u0000FF.md"],
    ["two stray bytes, text between them changed", "\u0000FEmid\u0000FF", "\\xFEnew\\xFF", "\u0000FEnew\u0000FF"],
    ["the escape itself edited is text as typed", "a\u0000FF", "a\\xF", "a\\xF"],
    ["replaced whole", "a\u0000FF", "plain.txt", "plain.txt"],
    ["a valid name is taken as typed", "café", "caf\\xE9", "caf\\xE9"],
  ])("%s", (_, raw, edited, expected) => {
    expect(editedRawName(raw, edited)).toBe(expected);
  });

  it("reads a program's output as text: stray bytes as U+FFFD, NUL as NUL", () => {
    expect(textOfOutput("x\u0000FFy\u000000z")).toBe("x\uFFFDy\u0000z");
    expect(textOfOutput("plain\n")).toBe("plain\n");
  });
});
