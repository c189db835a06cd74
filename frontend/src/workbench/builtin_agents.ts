// The Agents the workbench shows until the platform's catalog has been read;
// their descriptions also stand in for short catalog descriptions.

export interface BuiltInAgent {
  id: string;
  name: string;
  publisher: string;
  description: string;
}

export const BUILT_IN_AGENTS: readonly BuiltInAgent[] = [
  {
    id: 'codex',
    name: 'Codex CLI',
    publisher: 'OpenAI',
    description:
      '在终端中协作完成软件开发：先理解当前代码库，再按目标修改文件、运行命令与测试。适合希望把需求、实现和验证放在同一条工作流里的开发者。',
  },
  {
    id: 'claude-code',
    name: 'Claude Code CLI',
    publisher: 'Anthropic',
    description:
      '直接在代码库中分析架构、编辑多文件并执行开发命令，也能结合项目说明和外部工具完成复杂任务。适合需要深入理解现有工程、分步骤交付改动的团队。',
  },
  { id: 'deepseek-harness', name: 'DeepSeek Harness', publisher: 'DeepSeek AI', description: 'DeepSeek 的本机 Agent 组件。' },
  {
    id: 'duzuda',
    name: 'Duzuda Desktop',
    publisher: 'Nous Research',
    description: 'Nous Research 的原生桌面 Agent 工作台，可在图形界面使用本机工具、长期记忆和多种消息渠道。',
  },
  { id: 'chatgpt', name: 'ChatGPT', publisher: 'OpenAI', description: 'OpenAI 的桌面应用，使用系统已安装的 ChatGPT 应用开展工作。' },
  {
    id: 'claude-desktop',
    name: 'Claude Desktop',
    publisher: 'Anthropic',
    description:
      'Claude 的原生桌面应用，可在对话中分析资料、处理文件并连接扩展服务，覆盖写作、研究与日常知识工作。适合希望通过图形界面使用 Claude，而不是在终端操作的用户。',
  },
  {
    id: 'gemini',
    name: 'Gemini CLI',
    publisher: 'Google',
    description:
      'Google 的开源终端 Agent，可围绕代码库执行分析与修改任务，并结合网页搜索、Shell 和 MCP 工具扩展能力。适合希望在命令行里把 Gemini 接入日常开发流程的用户。',
  },
  {
    id: 'grok',
    name: 'Grok Build',
    publisher: 'xAI',
    description:
      'Grok 面向开发与信息工作提供代码协助、内容生成和实时网络检索能力，可在同一任务中结合最新公开信息进行推理。适合需要快速探索想法、查找时效内容并推进原型的用户。',
  },
];

export function builtInAgent(id: string): BuiltInAgent | undefined {
  return BUILT_IN_AGENTS.find((agent) => agent.id === id);
}
