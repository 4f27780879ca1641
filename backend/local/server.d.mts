// Types of the local backend for the interface's tests.
export interface LocalBackendOptions {
  port?: number;
  host?: string;
  dataDir?: string | null;
  seed?: boolean | string;
  tokenLifetime?: number;
  allowedOrigins?: string[];
  publishableKey?: string;
  jwtSecret?: string;
  bodyLimit?: number;
  // Per client address: a burst of `capacity`, then `perHour` (codes asked
  // for: 100 and 360; wrong codes: 30 and 30).
  codeRequestLimit?: { capacity?: number; perHour?: number };
  failedGuessLimit?: { capacity?: number; perHour?: number };
  log?: (line: string) => void;
}
export interface LocalBackendEvent {
  type: string;
  email?: string;
  session?: string;
  at: string;
}
export interface LocalBackend {
  url: string;
  port: number;
  publishableKey: string;
  jwtSecret: string;
  // The 0600 file whose header line the admin routes require.
  adminSecretFile: string;
  events: LocalBackendEvent[];
  db: { query(sql: string, params?: unknown[]): Promise<{ rows: Record<string, unknown>[] }> };
  auth: {
    createUser(email: string, options?: { fullName?: string | null }): Promise<{ id: string; email: string }>;
    userByEmail(email: string): Promise<{ id: string; email: string } | null>;
    latestCode(email: string): { code: string; issuedAt: number } | null;
    sessionsOf(email: string): Promise<{ id: string; created_at: string; revoked_at: string | null }[]>;
  };
  close(): Promise<void>;
}
export const DEFAULT_PORT: number;
export const DEFAULT_PUBLISHABLE_KEY: string;
export const APP_ORIGIN: string;
export function defaultDataDir(): string;
export function startLocalBackendServer(options?: LocalBackendOptions): Promise<LocalBackend>;
