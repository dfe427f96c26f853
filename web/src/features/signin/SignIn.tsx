// The sign-in screen. Its texts are fixed English.
import { useEffect, useRef, useState } from "react";
import { services } from "../../config/services";
import { dragRegion } from "../../native/drag";
import { useAppSession } from "../../services/services";
import { navigationServices } from "../navigation/context";
import { Spinner } from "../../ui/Spinner";

const FIRST_SCREEN = "first-screen";

/** The sign-in page's address, for when the browser didn't open: selected whole, to copy. */
function AddressToCopy({ address }: { address: string }) {
  const [copied, setCopied] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const copy = () => {
    // Stryker disable next-line OptionalChaining: the field is drawn beside the button that calls this
    field.current?.select();
    // Stryker disable next-line OptionalChaining: without a clipboard the address is still selected and the button still says Copy
    void navigator.clipboard?.writeText(address).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  };
  return (
    <div className="signin-address">
      <label htmlFor="signin-address">Browser didn’t open? Copy this address into it:</label>
      <div className="signin-address-row">
        <input id="signin-address" ref={field} readOnly value={address} onFocus={(e) => e.currentTarget.select()} />
        <button className="button small" onClick={copy}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
    </div>
  );
}

export function SignInScreen() {
  const { session, state } = useAppSession();
  // The first screen is drawn before the features arrive: app chats wait for them.
  const navigation = navigationServices.useIfProvided()?.navigation ?? null;
  const [chatsOnlyAsked, setChatsOnlyAsked] = useState(false);
  useEffect(() => {
    if (chatsOnlyAsked && navigation) navigation.enterChatsOnly();
  }, [chatsOnlyAsked, navigation]);
  const chatsOnly = () => {
    setChatsOnlyAsked(true);
    void session.partsAttached();
  };
  const signingIn = state.phase === "signingIn";
  const host = new URL(services.signin).host;
  // The start-up benchmark reads this mark: the first screen someone can act on is drawn.
  useEffect(
    () => {
      if (performance.getEntriesByName(FIRST_SCREEN).length === 0) performance.mark(FIRST_SCREEN);
    },
    // Stryker disable next-line ArrayDeclaration: a list that never changes runs the effect once, as an empty one does
    [],
  );
  const signIn = () => void session.signIn();
  // The wait may have begun elsewhere (the account menu of app chats): the session ends it.
  const cancelSignIn = () => session.cancelSignIn();
  return (
    <main className="signin" {...dragRegion}>
      <div className="signin-card">
        <div className="wordmark" aria-hidden="true">
          Merovant
        </div>
        <h1>Merovant Vistrel</h1>
        <p className="lede">Live agents, runners, and the decisions waiting on you.</p>
        {signingIn ? (
          <div className="signin-wait">
            <p role="status">
              <Spinner /> Finish signing in in your browser…
            </p>
            <button className="button ghost" onClick={cancelSignIn} autoFocus>
              Cancel
            </button>
            {state.signInAddress && <AddressToCopy address={state.signInAddress} />}
          </div>
        ) : (
          <button className="button primary large" onClick={signIn} autoFocus>
            Sign in with Merovant
          </button>
        )}
        <p className="note">Opens {host} in your browser — Google, Apple and SSO work as on the web.</p>
        {!signingIn && (
          <button className="link" onClick={chatsOnly} disabled={chatsOnlyAsked}>
            Not an operator? Use app chats only
          </button>
        )}
        {state.error && (
          <div className="alert" role="alert">
            <strong>Couldn’t sign in.</strong>
            <details>
              <summary>Details</summary>
              <p className="alert-detail">{state.error}</p>
            </details>
          </div>
        )}
      </div>
    </main>
  );
}
