// Settings fixed when the interface is built. A build for a hosted project
// sets the VITE_VANTREL_* variables; without them the build talks to the
// local backend (backend/local) on its default address and key.
import localBackend from "../../backend/local/defaults.json";

const env = import.meta.env as Record<string, string | undefined>;
const setting = (name: string, fallback: string) => {
  const v = env[name];
  return typeof v === "string" && v.trim() !== "" ? v.trim() : fallback;
};
const withoutTrailingSlash = (url: string) => url.replace(/\/+$/, "");

export const backendUrl = withoutTrailingSlash(setting("VITE_VANTREL_BACKEND_URL", `http://127.0.0.1:${localBackend.port}`));
export const backendPublishableKey = setting("VITE_VANTREL_BACKEND_PUBLISHABLE_KEY", localBackend.publishableKey);

// The hosted web dashboard (trace, missions, agents and Kestrel pages).
export const dashboardHost = withoutTrailingSlash(setting("VITE_VANTREL_DASHBOARD_HOST", "https://app.vantrel.space"));
export const dashboardUrl = (path: string) => `${dashboardHost}${path.startsWith("/") ? path : `/${path}`}`;
export const traceDashboardUrl = (traceId: string) => dashboardUrl(`/dashboard/traces/${encodeURIComponent(traceId)}`);
export const missionsDashboardUrl = dashboardUrl("/dashboard/missions");
export const agentsDashboardUrl = dashboardUrl("/dashboard/agents");
export const kestrelDashboardUrl = dashboardUrl("/dashboard/kestrel");

// The product's web domain and sign-up page, as shown on the sign-in screen.
export const webDomain = setting("VITE_VANTREL_WEB_DOMAIN", "vantrel.space");
export const signUpPage = setting("VITE_VANTREL_SIGNUP_PAGE", "vantrel.space/signup");
