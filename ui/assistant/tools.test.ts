import { beforeEach, describe, expect, it } from "vitest";
import Ajv from "ajv";
import {
  applyUserAnswer,
  argumentFingerprint,
  checkConfirmation,
  clearPendingConfirmation,
  CONFIRMATION_REFUSED,
  confirmationGate,
  CONSEQUENTIAL_NOTE,
  CORVIN_ALLOWED_TOOLS,
  CORVIN_TOOLS,
  CORVIN_TOOLS_JSON,
  gateToolCall,
  hasPendingConfirmation,
  needsConfirmation,
  normalizeUtterance,
  parseToolCall,
  type ToolCall,
} from "./tools";

const NAMES = [
  "create_project",
  "open_workspace",
  "dispatch_agent",
  "agent_control",
  "get_activity",
  "get_status",
  "github_connect",
  "list_prs",
  "open_pr",
  "create_pr",
  "merge_pr",
  "flag_owner_actions",
  "speak",
];

const tool = (name: string) => CORVIN_TOOLS.find((t) => t.name === name)!;

describe("the tool list", () => {
  it("has the thirteen tools in order and the allowed-tools text", () => {
    expect(CORVIN_TOOLS.map((t) => t.name)).toEqual(NAMES);
    expect(CORVIN_ALLOWED_TOOLS).toBe(NAMES.map((n) => "mcp__vantrel__" + n).join(","));
    expect(JSON.parse(CORVIN_TOOLS_JSON)).toEqual(CORVIN_TOOLS);
    expect(CORVIN_TOOLS_JSON).not.toMatch(/\n/);
  });

  it("every input schema is a valid JSON Schema of an object", () => {
    const ajv = new Ajv({ strict: true });
    for (const t of CORVIN_TOOLS) {
      expect(ajv.validateSchema(t.inputSchema), t.name).toBe(true);
      expect(() => ajv.compile(t.inputSchema), t.name).not.toThrow();
      expect(t.inputSchema.type).toBe("object");
      expect(Object.keys(t).sort()).toEqual(["description", "inputSchema", "name"]);
    }
  });

  // Each row: tool, arguments, whether the schema accepts them.
  const ajv = new Ajv();
  const rows: [string, unknown, boolean][] = [
    ["create_project", { name: "App" }, true],
    ["create_project", { name: "App", github: true, visibility: "public", firstTask: "x", confirm: true }, true],
    ["create_project", { github: true }, false],
    ["create_project", { name: "App", visibility: "Public" }, false],
    ["open_workspace", {}, false],
    ["dispatch_agent", { workspacePath: "/w", prompt: "p" }, false],
    ["dispatch_agent", { workspacePath: "/w", prompt: "p", title: "t" }, true],
    ["agent_control", { taskTag: "t", action: "pause" }, false],
    ["agent_control", { taskTag: "t", action: "interject", text: "go" }, true],
    ["get_activity", {}, true],
    ["github_connect", {}, true],
    ["get_status", {}, true],
    ["open_pr", { number: "12" }, false],
    ["merge_pr", { number: 9, confirm: true }, true],
    ["create_pr", { head: "b" }, false],
    ["flag_owner_actions", { taskTag: "t", actions: ["Merge PR #2"] }, true],
    ["flag_owner_actions", { taskTag: "t", actions: [3] }, false],
    ["speak", {}, false],
  ];
  it.each(rows)("%s %j valid: %s", (name, args, valid) => {
    expect(ajv.validate(tool(name).inputSchema, args)).toBe(valid);
  });

  it("marks required arguments only where the table does", () => {
    const required = Object.fromEntries(CORVIN_TOOLS.map((t) => [t.name, t.inputSchema.required ?? null]));
    expect(required).toEqual({
      create_project: ["name"],
      open_workspace: ["path"],
      dispatch_agent: ["workspacePath", "prompt", "title"],
      agent_control: ["taskTag", "action"],
      get_activity: null,
      get_status: null,
      github_connect: null,
      list_prs: null,
      open_pr: ["number"],
      create_pr: ["head", "title"],
      merge_pr: ["number"],
      flag_owner_actions: ["taskTag", "actions"],
      speak: ["text"],
    });
    expect(tool("get_activity").inputSchema.properties).toEqual({});
  });

  it("the argument texts and the consequential note", () => {
    const p = (name: string) => tool(name).inputSchema.properties;
    expect(p("create_project").visibility).toEqual({
      type: "string",
      enum: ["private", "public"],
      description: "GitHub repo visibility, if github: true",
    });
    expect(p("agent_control").action.enum).toEqual(["stop", "interject"]);
    expect(p("flag_owner_actions").actions).toEqual({
      type: "array",
      items: { type: "string" },
      description: "0-5 short imperative items; each becomes one checklist line",
    });
    expect(p("list_prs").workspacePath).toEqual(p("get_status").workspacePath);
    expect(p("merge_pr").confirm).toEqual(p("create_pr").confirm);
    expect(tool("merge_pr").description).toBe("Merge a pull request. " + CONSEQUENTIAL_NOTE);
    expect(tool("create_pr").description).toBe("Open a pull request from a branch. " + CONSEQUENTIAL_NOTE);
    expect(tool("create_project").description.endsWith(
      CONSEQUENTIAL_NOTE + " (only applies when github: true — a local-only project needs no confirmation.)",
    )).toBe(true);
    expect(tool("get_activity").description.startsWith(
      "ALWAYS call this before answering questions about what is running, recent work, or cost — never answer from memory alone.",
    )).toBe(true);
  });
});

describe("parseToolCall", () => {
  const rows: [string, unknown, ToolCall | null][] = [
    ["a call", '{"id":"call_1","name":"speak","arguments":{"text":"hi"}}', { id: "call_1", name: "speak", arguments: { text: "hi" } }],
    ["array arguments kept", '{"id":"a","name":"b","arguments":[1]}', { id: "a", name: "b", arguments: [1] }],
    ["null arguments", '{"id":"a","name":"b","arguments":null}', { id: "a", name: "b", arguments: {} }],
    ["text arguments", '{"id":"a","name":"b","arguments":"x"}', { id: "a", name: "b", arguments: {} }],
    ["numeric arguments", '{"id":"a","name":"b","arguments":5}', { id: "a", name: "b", arguments: {} }],
    ["missing arguments", '{"id":"a","name":"b"}', { id: "a", name: "b", arguments: {} }],
    ["numeric id", '{"id":1,"name":"b"}', null],
    ["missing name", '{"id":"a"}', null],
    ["null", "null", null],
    ["an array", '[{"id":"a","name":"b"}]', null],
    ["not JSON", "{nope", null],
    ["not a text", { id: "a", name: "b" }, null],
  ];
  it.each(rows)("%s", (_n, payload, expected) => {
    expect(parseToolCall(payload)).toEqual(expected);
  });

  it("survives deeply nested arguments", () => {
    const deep = '{"id":"a","name":"speak","arguments":' + "[".repeat(100000) + "]".repeat(100000) + "}";
    expect(() => parseToolCall(deep)).not.toThrow();
  });
});

describe("the gate", () => {
  beforeEach(() => clearPendingConfirmation());

  const call = (name: string, args: Record<string, unknown>): ToolCall => ({ id: "c", name, arguments: args });

  it.each([
    ["merge_pr", {}, true],
    ["create_pr", {}, true],
    ["create_project", { github: true }, true],
    ["create_project", { github: "true" }, false],
    ["create_project", { github: 1 }, false],
    ["create_project", {}, false],
    ["speak", { confirm: true }, false],
  ])("needsConfirmation %s %j is %s", (name, args, expected) => {
    expect(needsConfirmation(call(name, args))).toBe(expected);
  });

  it.each([
    [call("merge_pr", { number: 9 }), '{"needs_confirmation":true,"summary":"Merge PR #9"}'],
    [call("merge_pr", {}), '{"needs_confirmation":true,"summary":"Merge PR #?"}'],
    [call("merge_pr", { number: null }), '{"needs_confirmation":true,"summary":"Merge PR #?"}'],
    [call("merge_pr", { number: 9, confirm: "true" }), '{"needs_confirmation":true,"summary":"Merge PR #9"}'],
    [call("create_pr", { head: "x", title: "y" }), '{"needs_confirmation":true,"summary":"Open a pull request"}'],
    [call("create_project", { name: "  My App  ", github: true }), '{"needs_confirmation":true,"summary":"Create GitHub repo \\"  My App  \\" (private)"}'],
    [call("create_project", { name: "A", github: true, visibility: "Public" }), '{"needs_confirmation":true,"summary":"Create GitHub repo \\"A\\" (Public)"}'],
    [call("create_project", { github: true }), '{"needs_confirmation":true,"summary":"Create GitHub repo \\"\\" (private)"}'],
  ])("gates %j", (c, response) => {
    expect(confirmationGate(c)).toEqual({ gated: true, response, summary: JSON.parse(response).summary });
  });

  it.each([call("merge_pr", { number: 9, confirm: true }), call("create_project", { name: "x" }), call("speak", {})])(
    "does not gate %j",
    (c) => {
      expect(confirmationGate(c).gated).toBe(false);
    },
  );

  it("the fingerprint ignores key order and confirm, not nested order", () => {
    expect(argumentFingerprint({ b: 1, a: 2 })).toBe(argumentFingerprint({ a: 2, b: 1, confirm: true }));
    expect(argumentFingerprint({ a: { y: 1, x: 2 } })).toBe('{"a":{"y":1,"x":2}}');
    expect(argumentFingerprint({ number: 9 })).not.toBe(argumentFingerprint({ number: "9" }));
  });

  it.each([
    ["yes", "yes"],
    ["  Yes.  ", "yes"],
    ["GO AHEAD!?", "go ahead"],
    ["do it;:", "do it"],
    ["Yes, go ahead", "yes, go ahead"],
    ["yes please", "yes please"],
  ])("normalizeUtterance %j is %j", (text, expected) => {
    expect(normalizeUtterance(text)).toBe(expected);
  });

  // A sequence of steps: a gated call arriving ("gate"), the user's words
  // while the bar shows ("say"), a confirmed call reaching the check
  // ("confirmed", expecting whether the handler runs). `ran` counts runs.
  type Step =
    | { gate: ToolCall }
    | { say: string }
    | { confirmed: ToolCall; runs: boolean };
  const merge9 = call("merge_pr", { number: 9 });
  const merge9ok = call("merge_pr", { number: 9, confirm: true });
  const sequences: [string, Step[], number][] = [
    ["yes then confirmed runs once; a second is refused", [{ gate: merge9 }, { say: "Yes." }, { confirmed: merge9ok, runs: true }, { confirmed: merge9ok, runs: false }], 1],
    ["a confirmed call with no bar is refused", [{ confirmed: merge9ok, runs: false }], 0],
    ["'yes please' cancels", [{ gate: merge9 }, { say: "yes please" }, { confirmed: merge9ok, runs: false }], 0],
    ["'Yes, go ahead' cancels", [{ gate: merge9 }, { say: "Yes, go ahead" }, { confirmed: merge9ok, runs: false }], 0],
    ["no confirmation without a yes", [{ gate: merge9 }, { confirmed: merge9ok, runs: false }], 0],
    ["other arguments are refused and the pending stays", [{ gate: merge9 }, { say: "yeah" }, { confirmed: call("merge_pr", { number: 10, confirm: true }), runs: false }, { confirmed: merge9ok, runs: true }], 1],
    ["a number sent as text is another call", [{ gate: merge9 }, { say: "yep" }, { confirmed: call("merge_pr", { number: "9", confirm: true }), runs: false }], 0],
    ["an added argument is another call", [{ gate: merge9 }, { say: "yes" }, { confirmed: call("merge_pr", { number: 9, confirm: true, extra: 1 }), runs: false }], 0],
    ["a later gated call replaces the pending one", [{ gate: merge9 }, { gate: call("create_pr", { head: "h", title: "t" }) }, { say: "confirm" }, { confirmed: merge9ok, runs: false }, { confirmed: call("create_pr", { head: "h", title: "t", confirm: true }), runs: true }], 1],
    ["a gated call ungrants", [{ gate: merge9 }, { say: "yes" }, { gate: merge9 }, { confirmed: merge9ok, runs: false }], 0],
    ["create_project by the user's words", [{ gate: call("create_project", { name: "A", github: true }) }, { say: "do it" }, { confirmed: call("create_project", { github: true, confirm: true, name: "A" }), runs: true }], 1],
  ];
  it.each(sequences)("%s", (_name, steps, expectedRuns) => {
    let ran = 0;
    let barShowing = false;
    for (const step of steps) {
      if ("gate" in step) {
        expect(gateToolCall(step.gate).gated).toBe(true);
        barShowing = true;
      } else if ("say" in step) {
        if (applyUserAnswer(step.say, barShowing)) barShowing = false;
      } else {
        expect(gateToolCall(step.confirmed).gated).toBe(false);
        const refusal = checkConfirmation(step.confirmed);
        if (refusal === null) ran++;
        else expect(refusal).toBe(JSON.stringify({ error: CONFIRMATION_REFUSED }));
        expect(refusal === null).toBe(step.runs);
      }
    }
    expect(ran).toBe(expectedRuns);
  });

  it("utterances while the bar shows nothing leave the pending confirmation alone", () => {
    gateToolCall(merge9);
    expect(applyUserAnswer("no", false)).toBe(false);
    expect(hasPendingConfirmation()).toBe(true);
  });
});
