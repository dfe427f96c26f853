// The workflow composition that queues a task for a local agent: it opens a ticket labelled
// "local-engine" and assigned to the actor. Saved to the organization when it has none.
export const ENQUEUE_NAME = "local-engine-enqueue";

const fromStatic = (value: unknown) => ({ source: "static", value });
const fromInput = (field: string) => ({ source: "input", field });

export function enqueueDefinition() {
  return {
    name: ENQUEUE_NAME,
    description: "Queue a task for a coding tool running on a person’s computer (Merovant Vistrel): opens a ticket assigned to the actor.",
    inputs: [
      { name: "task", type: "string", required: true, description: "What the local agent should do." },
      { name: "actor_uuid", type: "string", required: true, description: "The local-engine actor (set by staff.invoke-actor)." },
    ],
    layers: [
      {
        name: "enqueue",
        steps: [
          {
            name: "open-ticket",
            workflow_type: "ticket.open",
            input_mapping: {
              kind: fromStatic("task"),
              ticket_class: fromStatic("bootstrap"),
              source_type: fromStatic("api"),
              title: fromInput("task"),
              body: fromInput("task"),
              owner_type: fromStatic("actor"),
              owner_uuid: fromInput("actor_uuid"),
              assignee_type: fromStatic("actor"),
              assignee_uuid: fromInput("actor_uuid"),
              labels: fromStatic(["local-engine"]),
            },
          },
        ],
      },
    ],
  };
}
