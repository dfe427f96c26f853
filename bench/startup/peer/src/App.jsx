import { useEffect, useState } from "react";

export function App() {
  const [count, setCount] = useState(0);
  // The same mark the program's sign-in screen sets when it is drawn.
  useEffect(() => {
    if (performance.getEntriesByName("first-screen").length === 0) performance.mark("first-screen");
  }, []);
  return (
    <main className="card">
      <h1>Vite + React</h1>
      <button onClick={() => setCount((n) => n + 1)}>count is {count}</button>
      <p>Edit <code>src/App.jsx</code> and save to test HMR</p>
    </main>
  );
}
