// The command table's front: the shell, the keyboard and the menu's event run commands through it
// from the first view on, and features add their own as they are made. The table itself
// (commands.ts) loads at the first command or once the page is idle; the commands run before it
// is here wait, in their order, and run when it comes.
import type { AppCommands, CommandDeps } from "./commands";

type Table = typeof import("./commands");

export class CommandQueue {
  private table: AppCommands | null = null;
  private loading: Promise<void> | null = null;
  private readonly waiting: string[] = [];
  private readonly added: [string, () => void][] = [];

  constructor(
    private readonly deps: CommandDeps,
    private readonly loadTable: () => Promise<Table> = () => import("./commands"),
  ) {}

  /** A feature's own command (set once, when the session is composed): "check-updates", "test-notification". */
  add(id: string, run: () => void): void {
    if (this.table) this.table.add(id, run);
    else this.added.push([id, run]);
  }

  /** Runs a command, once the table is here; an unknown id does nothing. */
  run(id: string): void {
    if (this.table) return this.table.run(id);
    this.waiting.push(id);
    void this.load();
  }

  /** Loads the table; a load that failed is tried again at the next command, with those waiting. */
  load(): Promise<void> {
    this.loading ??= this.loadTable().then(
      (table) => this.arrive(table),
      (error: unknown) => {
        this.loading = null;
        console.error("the commands did not load:", error);
      },
    );
    return this.loading;
  }

  /** The table's module is here (the rest of the features bring it too): the waiting commands run. */
  arrive({ AppCommands }: Table): void {
    if (this.table) return;
    const table = new AppCommands(this.deps);
    for (const [id, run] of this.added.splice(0)) table.add(id, run);
    this.table = table;
    for (const id of this.waiting.splice(0)) table.run(id);
  }
}
