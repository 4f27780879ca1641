export function signJwt(claims: Record<string, unknown>, secret: string): string;
export function verifyJwt(token: string, secret: string, nowSeconds?: number): Record<string, unknown>;
export function looksLikeJwt(token: unknown): boolean;
export class JwtError extends Error {
  expired: boolean;
}
