import { useState } from 'react';

// The mark of an Agent: an embedded image for some, a drawing for the
// Claude and OpenAI Agents, three dots for any other. Decorative only.

const IMAGES: Readonly<Record<string, { file: string; className: string; fallback: string }>> = {
  gemini: { file: 'gemini-official.svg', className: 'agent-brand-icon', fallback: 'G' },
  grok: { file: 'grok-official.png', className: 'agent-brand-icon agent-brand-monochrome', fallback: 'G' },
  'deepseek-harness': { file: 'deepseek-harness-official.svg', className: 'agent-brand-icon', fallback: 'D' },
  duzuda: { file: 'duzuda-logo.png', className: 'agent-brand-icon hermes-brand-icon', fallback: 'H' },
};

function ImageIcon({ file, className, fallback, size }: { file: string; className: string; fallback: string; size: number }) {
  const [failed, setFailed] = useState(false);
  if (failed) {
    return (
      <span className="agent-brand-fallback" aria-hidden="true" style={{ width: size, height: size, fontSize: size * 0.55 }}>
        {fallback}
      </span>
    );
  }
  return (
    <img
      className={className}
      src={`./agents/${file}`}
      alt=""
      aria-hidden="true"
      width={size}
      height={size}
      loading="lazy"
      referrerPolicy="no-referrer"
      onError={() => setFailed(true)}
    />
  );
}

function ClaudeMark({ size }: { size: number }) {
  const rays = Array.from({ length: 8 }, (_, index) => index * 22.5);
  return (
    <svg className="agent-brand-icon" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
      <g stroke="#E8A33D" strokeWidth="2.2" strokeLinecap="round">
        {rays.map((angle) => (
          <line key={angle} x1="12" y1="3" x2="12" y2="21" transform={`rotate(${angle} 12 12)`} />
        ))}
      </g>
    </svg>
  );
}

function OpenAiMark({ size }: { size: number }) {
  return (
    <svg className="agent-brand-icon" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
      <g fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round">
        <path d="M12 2.5 20.2 7.25v9.5L12 21.5 3.8 16.75v-9.5z" />
        <path d="M12 7.5 16 9.75v4.5L12 16.5 8 14.25v-4.5z" />
      </g>
    </svg>
  );
}

function GenericMark({ size }: { size: number }) {
  return (
    <svg className="agent-brand-icon agent-brand-generic" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
      {[
        [7, 1],
        [12, 0.7],
        [17, 0.45],
      ].map(([x, opacity]) => (
        <circle key={x} cx={x} cy="12" r="2" fill="currentColor" opacity={opacity} />
      ))}
    </svg>
  );
}

export function AgentIcon({ agentId, size = 24 }: { agentId: string; size?: number }) {
  const image = IMAGES[agentId];
  if (image) return <ImageIcon {...image} size={size} />;
  if (agentId === 'claude-code' || agentId === 'claude-desktop') return <ClaudeMark size={size} />;
  if (agentId === 'codex' || agentId === 'chatgpt') return <OpenAiMark size={size} />;
  return <GenericMark size={size} />;
}
