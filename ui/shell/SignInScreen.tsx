// The sign-in screen: an e-mailed one-time code in two steps.
import { useEffect, useRef, useState, type FormEvent, type RefObject } from "react";
import type { Session } from "@supabase/supabase-js";
import { getVersion } from "../host/services";
import { signUpPage, webDomain } from "./buildConfig";
import { brandMarkUrl, onAuthLinkFailure, sendSignInCode, verifySignInCode } from "./session";
import { staticSignInEmail, takeOverStaticSignIn } from "./staticSignIn";
import "./signInScreen.css";

type Step = "email" | "code";
type Status = "idle" | "sending" | "verifying";

export interface SignInScreenProps {
  booting?: boolean;
  onSession?: (session: Session) => void;
}

const MAX_CODE_DIGITS = 10;
const MIN_CODE_DIGITS = 6;
// Typed or pasted: every non-digit is dropped, then the first ten digits kept.
export const onlyDigits = (text: string) => text.replace(/\D+/g, "").slice(0, MAX_CODE_DIGITS);
const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : "");

function useHostVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

interface EmailStepProps {
  email: string;
  status: Status;
  inputRef: RefObject<HTMLInputElement | null>;
  onEmail: (email: string) => void;
  onSubmit: (e: FormEvent) => void;
}

function EmailStep({ email, status, inputRef, onEmail, onSubmit }: EmailStepProps) {
  const idle = status === "idle";
  return (
    <form className="vantrel-signin-form" onSubmit={onSubmit} noValidate>
      <label className="vantrel-signin-label" htmlFor="vantrel-signin-email">
        Email address
      </label>
      <input
        id="vantrel-signin-email"
        ref={inputRef}
        className="vantrel-signin-input"
        type="email"
        autoComplete="email"
        spellCheck={false}
        placeholder="you@company.com"
        value={email}
        disabled={!idle}
        onChange={(e) => onEmail(e.target.value)}
      />
      <button className="vantrel-signin-button" type="submit" disabled={!idle}>
        {status === "sending" ? "Sending code…" : "Send sign-in code"}
      </button>
      <p className="vantrel-signin-hint">
        We’ll email a 6-digit code. New here? Sign up at <span className="vantrel-signin-strong">{signUpPage}</span> first.
      </p>
    </form>
  );
}

interface CodeStepProps {
  email: string;
  code: string;
  status: Status;
  inputRef: RefObject<HTMLInputElement | null>;
  onCode: (code: string) => void;
  onSubmit: (e: FormEvent) => void;
  onAnotherCode: () => void;
}

function CodeStep({ email, code, status, inputRef, onCode, onSubmit, onAnotherCode }: CodeStepProps) {
  const idle = status === "idle";
  return (
    <form className="vantrel-signin-form" onSubmit={onSubmit} noValidate>
      <p className="vantrel-signin-sent">
        Code sent to
        <br />
        <span className="vantrel-signin-strong">{email.trim()}</span>
      </p>
      <input
        ref={inputRef}
        aria-label="Sign-in code"
        className="vantrel-signin-input vantrel-signin-code"
        type="text"
        autoComplete="one-time-code"
        inputMode="numeric"
        pattern="[0-9]*"
        placeholder="00000000"
        value={code}
        disabled={!idle}
        onChange={(e) => onCode(onlyDigits(e.target.value))}
      />
      <button className="vantrel-signin-button" type="submit" disabled={!idle || code.length < MIN_CODE_DIGITS}>
        {status === "verifying" ? "Verifying…" : "Sign in"}
      </button>
      <button className="vantrel-signin-link" type="button" disabled={!idle} onClick={onAnotherCode}>
        Wrong email or didn’t arrive? Send another code.
      </button>
    </form>
  );
}

export function SignInScreen({ booting = false, onSession }: SignInScreenProps) {
  const [step, setStep] = useState<Step>("email");
  // What was typed into the form drawn from markup, when this render takes it over.
  const [email, setEmail] = useState(staticSignInEmail);
  const [code, setCode] = useState("");
  const [status, setStatus] = useState<Status>("idle");
  const [error, setError] = useState<string | null>(null);
  const version = useHostVersion();
  const emailInput = useRef<HTMLInputElement>(null);
  const codeInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (booting) return;
    (step === "email" ? emailInput : codeInput).current?.focus();
  }, [step, booting]);

  // A sign-in link that did not sign in says why here.
  useEffect(() => onAuthLinkFailure(setError), []);

  // A submit of the form drawn from markup, held until now, is made again.
  useEffect(() => {
    if (takeOverStaticSignIn()) emailInput.current?.form?.requestSubmit();
  }, []);

  const idle = status === "idle";

  async function sendCode(e: FormEvent) {
    e.preventDefault();
    if (!idle) return;
    const address = email.trim();
    if (!address.includes("@")) {
      setError(`Enter the email you signed up with at ${webDomain}.`);
      return;
    }
    setStatus("sending");
    setError(null);
    try {
      await sendSignInCode(address);
      setStep("code");
      setStatus("idle");
    } catch (err) {
      setError(messageOf(err) || "Couldn't send code");
      setStatus("idle");
    }
  }

  async function verifyCode(e: FormEvent) {
    e.preventDefault();
    if (!idle) return;
    const digits = code.replace(/\s+/g, "");
    if (digits.length < MIN_CODE_DIGITS) {
      setError("Enter the code from your email.");
      return;
    }
    setStatus("verifying");
    setError(null);
    try {
      const session = await verifySignInCode(email.trim(), digits);
      onSession?.(session); // stays "verifying" until the screen is replaced
    } catch (err) {
      setError(messageOf(err) || "Couldn't verify code");
      setStatus("idle");
    }
  }

  function anotherCode() {
    setStep("email");
    setCode("");
    setError(null);
  }

  return (
    <div className="vantrel-signin">
      <div className="vantrel-signin-drag" data-vantrel-drag-region="" />
      <main className="vantrel-signin-body">
        <img className="vantrel-signin-mark" src={brandMarkUrl} alt="" width={56} height={56} draggable={false} />
        <div className="vantrel-signin-brand">
          <span className="vantrel-signin-dot vantrel-pulse" aria-hidden="true" />
          <span>Vantrel Space</span>
        </div>
        <h1 className="vantrel-signin-heading">Your team’s agentic workspace.</h1>
        <p className="vantrel-signin-lede">
          Terminals, code, missions, and AI teammates in one native window. Every run still lands as a Vantrel trace.
        </p>

        {booting ? (
          <p className="vantrel-signin-faint">Restoring your session…</p>
        ) : step === "email" ? (
          <EmailStep email={email} status={status} inputRef={emailInput} onEmail={setEmail} onSubmit={sendCode} />
        ) : (
          <CodeStep
            email={email}
            code={code}
            status={status}
            inputRef={codeInput}
            onCode={setCode}
            onSubmit={verifyCode}
            onAnotherCode={anotherCode}
          />
        )}

        {error && (
          <div className="vantrel-signin-error" role="alert">
            {error}
          </div>
        )}
      </main>
      <footer className="vantrel-signin-footer">
        <span>
          Vantrel Space{version ? ` · v${version}` : ""} · Session cost
        </span>
        <span>{webDomain}</span>
      </footer>
    </div>
  );
}
