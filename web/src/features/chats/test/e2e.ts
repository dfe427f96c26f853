// What the in-app tests take from the chat's fakes (bundled for node by tests/e2e).
export { FakeRelay } from "./fakeRelay";
export { FakeMediaServer } from "./fakeMediaServer";
