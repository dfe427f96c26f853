// The two billing saves: one statement file, and the month-to-date export.
import type { AppSession } from "../../session/appSession";
import { coreCookieRequest } from "../../session/platform";
import { decodeOr, listOf, num, record, text, v } from "../../lib/decode";
import { t } from "../../i18n/i18n";
import {
  buildMonthToDate,
  EXPORT_PAGE_TIMEOUT_MS,
  monthToDateFileName,
  saveAndReport,
  statementFileName,
  toCsv,
  utf8Bytes,
  type StatementPage,
} from "./downloads";

export interface Statement {
  uuid: string;
  period: string;
  version: string | number;
}

const saved = (path: string) => t("download.saved", { path });

/**
 * Billing is the open organization's: without one there is nothing to ask the platform for, and
 * the person is told where to choose one rather than that the platform failed.
 */
function noOrganization(session: AppSession): Promise<void> {
  session.toasts.error(t("download.noOrganization"));
  return Promise.resolve();
}

export function saveStatement(session: AppSession, statement: Statement, kind: "csv" | "pdf"): Promise<void> {
  const open = session.org();
  if (!open) return noOrganization(session);
  return saveAndReport(
    statementFileName(open.organizationUuid, statement.period, statement.version, kind),
    async () => {
      const response = await coreCookieRequest(
        session.deps.fetch,
        () => session.auth.accessToken(),
        open.id,
        `/subscriptions/statements/${encodeURIComponent(statement.uuid)}/${kind}`,
        { bytes: true, fallback: (status) => `Download failed (${status}).` },
      );
      return new Uint8Array(await response.arrayBuffer());
    },
    session.toasts,
    saved,
  );
}

const statementPage = v.object({
  rows: listOf(record),
  columns: v.fallback(v.nullable(listOf(text)), null),
  total: v.fallback(v.nullable(num()), null),
  period: text,
});

function page(data: Record<string, unknown>): StatementPage {
  const p = decodeOr(statementPage, data, { rows: [], columns: null, total: null, period: "" });
  return { columns: p.columns ?? Object.keys(p.rows[0] ?? {}), rows: p.rows, total: p.total ?? p.rows.length, period: p.period };
}

export function saveMonthToDate(session: AppSession): Promise<void> {
  const open = session.org();
  if (!open) return noOrganization(session);
  const org = open.organizationUuid;
  let name = monthToDateFileName(org, "");
  return saveAndReport(
    name,
    async () => {
      const all = await buildMonthToDate(async (data) =>
        page(await open.guard(open.workflows.run("subscription.statement.build", data, EXPORT_PAGE_TIMEOUT_MS))),
      );
      name = monthToDateFileName(org, all.period);
      return utf8Bytes(toCsv(all.columns, all.rows));
    },
    session.toasts,
    saved,
    () => name,
  );
}
