// AI_PROVIDERS: the three text-generation services by code, with the label shown to the user,
// the endpoint, the model sent by default and the one-line hint beside the key field.
#include "writing/providers.h"

namespace pellora {

const std::map<std::string, AiProvider>& AI_PROVIDERS() {
  static const std::map<std::string, AiProvider> kProviders = {
      {"anthropic",
       {"anthropic", "Anthropic (Claude)", "https://api.anthropic.com/v1/messages",
        "claude-haiku-4-5-20251001",
        "Klucz zaczyna sie od \"sk-ant-\". Konto i klucz zalozysz na console.anthropic.com."}},
      {"openai",
       {"openai", "OpenAI (ChatGPT)", "https://api.openai.com/v1/chat/completions", "gpt-4o-mini",
        "Klucz zaczyna sie od \"sk-\". Konto i klucz zalozysz na platform.openai.com."}},
      {"google",
       {"google", "Google (Gemini)",
        "https://generativelanguage.googleapis.com/v1beta/models/"
        "gemini-1.5-flash:generateContent",
        "gemini-1.5-flash",
        "Klucz wygenerujesz w Google AI Studio (aistudio.google.com) przyciskiem \"Get API "
        "key\"."}},
  };
  return kProviders;
}

}  // namespace pellora
