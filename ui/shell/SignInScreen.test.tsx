// The sign-in screen against the real local backend.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { render, screen, waitFor, fireEvent } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { SupabaseClient } from "@supabase/supabase-js";
import { startLocalBackendServer, type LocalBackend } from "../../backend/local/server.mjs";

let backend: LocalBackend;
let n = 0;
beforeAll(async () => {
  backend = await startLocalBackendServer({ port: 0, allowedOrigins: [window.location.origin], log: () => {} });
}, 60_000);
afterAll(() => backend?.close());

let SignInScreen: typeof import("./SignInScreen").SignInScreen;
let client: SupabaseClient;
let versionAnswer: () => unknown;

beforeEach(async () => {
  vi.resetModules();
  versionAnswer = () => "0.99.16";
  const hostApi = await import("../host");
  const memory = new Map<string, unknown>();
  hostApi.setHostTransport(
    hostApi.createFakeTransport((cmd, args) => {
      const a = (args ?? {}) as { key: string; value: unknown };
      if (cmd === "plugin:app|version") return versionAnswer();
      if (cmd === "plugin:store|load") return 1;
      if (cmd === "plugin:store|set") return void memory.set(a.key, a.value);
      if (cmd === "plugin:store|save") return null;
      if (cmd === "plugin:store|get") return [memory.get(a.key) ?? null, memory.has(a.key)];
      throw new Error(`unexpected ${cmd}`);
    }),
  );
  const backendApi = await import("./backend");
  client = backendApi.createBackendClient(backend.url, backend.publishableKey);
  backendApi.setBackendClient(client);
  ({ SignInScreen } = await import("./SignInScreen"));
});
afterEach(() => client.auth.stopAutoRefresh());

async function knownUser() {
  const email = `screen-${process.pid}-${++n}@example.test`;
  await backend.auth.createUser(email);
  return email;
}

const emailInput = () => screen.getByLabelText("Email address") as HTMLInputElement;
const codeInput = () => screen.getByLabelText("Sign-in code") as HTMLInputElement;
const sentCodes = () => backend.events.filter((e) => e.type === "otp_sent").length;

async function toCodeStep(email: string) {
  const user = userEvent.setup();
  await user.type(emailInput(), `  ${email}  `);
  await user.click(screen.getByRole("button", { name: "Send sign-in code" }));
  await screen.findByText("Code sent to");
  return user;
}

describe("e-mail step", () => {
  test("the code request carries the trimmed address, and the screen moves on", async () => {
    const email = await knownUser();
    render(<SignInScreen />);
    expect(document.activeElement).toBe(emailInput());
    await toCodeStep(email);
    expect(backend.events.at(-1)).toMatchObject({ type: "otp_sent", email });
    expect(screen.getByText(email)).toBeTruthy();
    // The code box takes the focus once the step is drawn, which a loaded machine may delay.
    await waitFor(() => expect(document.activeElement).toBe(codeInput()));
  });

  test("an address without @ is refused here and nothing is sent", async () => {
    render(<SignInScreen />);
    const before = sentCodes();
    const user = userEvent.setup();
    await user.type(emailInput(), "dev.vantrel.local{Enter}");
    expect((await screen.findByRole("alert")).textContent).toBe("Enter the email you signed up with at vantrel.space.");
    expect(sentCodes()).toBe(before);
  });

  test("an unknown address shows the backend's message, creates nobody, and can be retried", async () => {
    render(<SignInScreen />);
    const email = `unknown-${++n}@example.test`;
    const user = userEvent.setup();
    await user.type(emailInput(), email);
    await user.click(screen.getByRole("button", { name: "Send sign-in code" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Signups not allowed for otp");
    expect(await backend.auth.userByEmail(email)).toBeNull();
    expect(emailInput().disabled).toBe(false);
    expect(screen.getByRole("button", { name: "Send sign-in code" })).toBeTruthy();
  });

  test("while sending, input and button are disabled and the button says so", async () => {
    const email = await knownUser();
    render(<SignInScreen />);
    const user = userEvent.setup();
    await user.type(emailInput(), email);
    fireEvent.click(screen.getByRole("button", { name: "Send sign-in code" }));
    expect((screen.getByRole("button", { name: "Sending code…" }) as HTMLButtonElement).disabled).toBe(true);
    expect(emailInput().disabled).toBe(true);
    await screen.findByText("Code sent to");
  });
});

describe("code step", () => {
  test("the code field keeps digits only, typed or pasted, at most ten", async () => {
    const email = await knownUser();
    render(<SignInScreen />);
    const user = await toCodeStep(email);
    await user.type(codeInput(), "12a 3-4");
    expect(codeInput().value).toBe("1234");
    await user.clear(codeInput());
    await user.click(codeInput());
    await user.paste(" 123 456\t789 0123 ");
    expect(codeInput().value).toBe("1234567890");
  });

  test("five digits keep Sign in disabled; six enable it", async () => {
    const email = await knownUser();
    render(<SignInScreen />);
    const user = await toCodeStep(email);
    await user.type(codeInput(), "12345");
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(true);
    // a submit that gets past the disabled button still sends nothing
    const verifies = backend.events.filter((e) => e.type === "signed_in").length;
    fireEvent.submit(codeInput().form!);
    expect((await screen.findByRole("alert")).textContent).toBe("Enter the code from your email.");
    expect(backend.events.filter((e) => e.type === "signed_in").length).toBe(verifies);
    await user.type(codeInput(), "6");
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("the right code hands the session over", async () => {
    const email = await knownUser();
    const onSession = vi.fn();
    render(<SignInScreen onSession={onSession} />);
    const user = await toCodeStep(email);
    await user.type(codeInput(), backend.auth.latestCode(email)!.code);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(onSession).toHaveBeenCalledTimes(1));
    expect(onSession.mock.calls[0][0].user.email).toBe(email);
    expect(screen.getByRole("button", { name: "Verifying…" })).toBeTruthy();
  });

  test("a wrong code shows the backend's message and the step stays", async () => {
    const email = await knownUser();
    const onSession = vi.fn();
    render(<SignInScreen onSession={onSession} />);
    const user = await toCodeStep(email);
    const right = backend.auth.latestCode(email)!.code;
    await user.type(codeInput(), right === "999999" ? "111111" : "999999");
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Token has expired or is invalid");
    expect(onSession).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("“Send another code” returns to the address, keeping it and clearing code and error", async () => {
    const email = await knownUser();
    render(<SignInScreen />);
    const user = await toCodeStep(email);
    await user.type(codeInput(), "1");
    fireEvent.submit(codeInput().form!);
    await screen.findByRole("alert");
    await user.click(screen.getByRole("button", { name: "Wrong email or didn’t arrive? Send another code." }));
    expect(emailInput().value.trim()).toBe(email);
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(emailInput()));
    await user.click(screen.getByRole("button", { name: "Send sign-in code" }));
    await screen.findByText("Code sent to");
    expect(codeInput().value).toBe("");
  });
});

describe("frame", () => {
  test("booting shows only the restoring line", () => {
    render(<SignInScreen booting />);
    expect(screen.getByText("Restoring your session…")).toBeTruthy();
    expect(screen.queryByLabelText("Email address")).toBeNull();
    expect(screen.getByText("Your team’s agentic workspace.")).toBeTruthy();
  });

  test("the footer shows the version when the host answers, and nothing of it when it fails", async () => {
    const { unmount, container } = render(<SignInScreen />);
    await waitFor(() => expect(container.querySelector("footer")!.textContent).toBe("Vantrel Space · v0.99.16 · Session costvantrel.space"));
    unmount();
    versionAnswer = () => {
      throw new Error("no version");
    };
    const again = render(<SignInScreen />);
    await new Promise((r) => setTimeout(r, 50));
    expect(again.container.querySelector("footer")!.textContent).toBe("Vantrel Space · Session costvantrel.space");
  });

  test("the texts of the screen", () => {
    const { container } = render(<SignInScreen />);
    for (const text of [
      "Vantrel Space",
      "Terminals, code, missions, and AI teammates in one native window. Every run still lands as a Vantrel trace.",
    ]) {
      expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    }
    const hint = screen.getByText((_, el) => el?.tagName === "P" && el.textContent?.startsWith("We’ll email") === true);
    expect(hint.textContent).toBe("We’ll email a 6-digit code. New here? Sign up at vantrel.space/signup first.");
    expect(container.querySelector("img")!.getAttribute("src")).toBe("/assets/vantrel-mark-CWyW68HH.png");
  });
});
