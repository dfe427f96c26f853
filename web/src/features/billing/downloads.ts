// Billing files saved through the native save dialog: statement files and the month-to-date export.
import { t } from "../../i18n/i18n";
import { errorText, saveDownload } from "../../native";
import { failureReason } from "../../session/failure";

export const EXPORT_PAGE_ROWS = 5_000;
export const EXPORT_MAX_ROWS = 200_000;
export const EXPORT_PAGE_TIMEOUT_MS = 120_000;

const org8 = (organizationUuid: string | null) => (organizationUuid ?? "").replace(/-/g, "").slice(0, 8);

export function statementFileName(organizationUuid: string | null, period: string, version: string | number, kind: "csv" | "pdf") {
  return `merovant-usage-${org8(organizationUuid)}-${period}-v${version}.${kind}`;
}
export function monthToDateFileName(organizationUuid: string | null, period: string) {
  return `merovant-usage-${org8(organizationUuid)}-${period}-to-date.csv`;
}

function csvValue(value: unknown): string {
  if (value === null || value === undefined) return "";
  const text = typeof value === "object" ? JSON.stringify(value) : String(value);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** Header line of the column names, one line per row, CR LF between lines, no final break. */
export function toCsv(columns: string[], rows: Record<string, unknown>[]): string {
  return [columns.map(csvValue).join(","), ...rows.map((r) => columns.map((c) => csvValue(r[c])).join(","))].join("\r\n");
}

export interface StatementPage {
  columns: string[];
  rows: Record<string, unknown>[];
  total: number;
  period: string;
}

/** Reads the month-to-date statement in pages of 5,000 rows, at most 200,000. */
export async function buildMonthToDate(
  page: (data: { offset: number; limit: number; period?: string }) => Promise<StatementPage>,
): Promise<StatementPage> {
  const first = await page({ offset: 0, limit: EXPORT_PAGE_ROWS });
  const rows = [...first.rows];
  for (let offset = EXPORT_PAGE_ROWS; offset < first.total && offset < EXPORT_MAX_ROWS; offset += EXPORT_PAGE_ROWS) {
    const next = await page({ offset, limit: EXPORT_PAGE_ROWS, period: first.period });
    rows.push(...next.rows);
  }
  return { ...first, rows: rows.slice(0, EXPORT_MAX_ROWS) };
}

export interface Toaster {
  success(text: string, o?: { durationMs?: number }): void;
  error(text: string): void;
}

/**
 * Saves bytes and reports: "Saved to {path}" (5 s), nothing when cancelled, the failure as an
 * error: for the bytes, what the person can do about the platform's failure; for the save, the
 * native side's own sentence.
 */
export async function saveAndReport(
  name: string,
  bytes: () => Promise<Uint8Array>,
  toast: Toaster,
  savedText = (p: string) => `Saved to ${p}`,
  finalName: () => string = () => name,
) {
  let content: Uint8Array;
  try {
    content = await bytes();
  } catch (error) {
    toast.error(t("download.failed", { reason: failureReason("billing: reading the file", error) }));
    return;
  }
  try {
    const path = await saveDownload(finalName(), content);
    if (path !== null) toast.success(savedText(path), { durationMs: 5_000 });
  } catch (error) {
    toast.error(errorText(error));
  }
}

export function utf8Bytes(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}
