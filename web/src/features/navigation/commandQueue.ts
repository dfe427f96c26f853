// The command table's front: the shell, the keyboard and the menu's event run commands through it
// from the first view on, and features add their own as they are made. The table itself
// (commands.ts) loads at the first command or once the page is idle; the commands run before it
// is here wait, in their order, and run when it comes.
import { Late } from "../../lib/late";
import type { AppCommands, CommandDeps } from "./commands";

type Table = typeof import("./commands");

export class CommandQueue {
  private readonly table: Late<AppCommands>;

  constructor(
    private readonly deps: CommandDeps,
    loadTable: () => Promise<Table> = () => import("./commands"),
  ) {
    this.table = new Late(() => loadTable().then(({ AppCommands }) => new AppCommands(deps)), "the commands");
  }

  /** A feature's own command (set once, when the session is composed): "check-updates", "test-notification". */
  add(id: string, run: () => void): void {
    // Kept until the table comes: adding one does not load it.
    this.table.use((table) => table.add(id, run), false);
  }

  /** Runs a command, once the table is here; an unknown id does nothing. */
  run(id: string): void {
    this.table.use((table) => table.run(id));
  }

  /** Loads the table; a load that failed is tried again at the next command, with those waiting. */
  load(): Promise<void> {
    return this.table.load();
  }

  /** The table's module is here (the rest of the features bring it too): the waiting commands run. */
  arrive({ AppCommands }: Table): void {
    if (!this.table.here()) this.table.arrive(new AppCommands(this.deps));
  }
}
