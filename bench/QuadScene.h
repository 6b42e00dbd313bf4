// The engine side the full-screen filter benchmarks share: a device and renderer on the current
// GL context drawing `count` flat quads (placed by the caller) through the flat bench shader,
// and the hand-written side's program compiler.
#pragma once
#include "BenchDevice.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableMesh.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "FlatShader.h"

#include <GLES2/gl2.h>
#include <memory>
#include <string>
#include <vector>

namespace benchflat {

// A program of the two texts (the fragment text with its own precision line), attribute 0 bound
// to "position" and "vertPos".
inline GLuint compileProgram(const char* vertex, const std::string& fragment)
{
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const char* texts[2] = {vertex, fragment.c_str()};
    const GLuint program = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
        glShaderSource(shaders[i], 1, &texts[i], nullptr);
        glCompileShader(shaders[i]);
        glAttachShader(program, shaders[i]);
    }
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 0, "vertPos");
    glLinkProgram(program);
    glDeleteShader(shaders[0]);
    glDeleteShader(shaders[1]);
    return program;
}

struct QuadEngine {
    std::unique_ptr<Render::OGL20::Device> device;
    std::unique_ptr<Render::OGL20::Renderer> renderer;
    std::vector<std::unique_ptr<Render::RenderableMesh>> meshes;
    Render::RenderList list;
    Compositing::RenderOptions options;
    Platform::Camera camera;
    int size = 0;

    // `quad` holds four (x, y) corners; `place(matrix, i)` gives quad i its placement.
    bool start(int surface, int count, const float quad[8], void (*place)(float[16], int))
    {
        static const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
        size = surface;
        if (!benchgl::startRenderer(device, renderer))
            return false;
        renderer->shaders()[0].reset(new FlatShader(*device));
        renderer->shaders()[0]->initialize();
        renderer->setSurfaceSize(size, size);
        Orvex::setCurrentRenderSystem(device.get(), renderer.get());
        const Render::BufferId vertices = device->createVertexBuffer(8 * sizeof(float), quad, false);
        const Render::BufferId indices = device->createIndexBuffer(sizeof kIndices, kIndices, false);
        for (int i = 0; i < count; ++i) {
            auto mesh = std::make_unique<Render::RenderableMesh>();
            mesh->flags = Render::Renderable::kDrawable;
            mesh->passMask = 1;
            mesh->parts.resize(1);
            mesh->parts[0].vertexBuffers[0] = vertices;
            mesh->parts[0].indexBuffer = indices;
            mesh->parts[0].indexCount = 6;
            mesh->parts[0].material.cullMode = 2;
            mesh->parts[0].material.shaderIndex = 0;
            float matrix[16];
            place(matrix, i);
            for (int k = 0; k < 16; ++k)
                mesh->placementMatrix.m[k] = matrix[k];
            list.items.push_back(Render::RenderItem{mesh.get(), 0, 1.0f, 0, 0});
            meshes.push_back(std::move(mesh));
        }
        list.passMask = 1;
        camera.viewportWidth = size;
        camera.viewportHeight = size;
        camera.viewMatrix = Platform::Matrix4::identity();
        camera.projectionMatrix = Platform::Matrix4::identity();
        return true;
    }
    void frame()
    {
        ++g_frame;
        const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        renderer->setFrameParameters(7, clear, 1.0f, 0, 0, size, size);
        renderer->setView(camera, options);
        renderer->renderFrame(camera, list);
        renderer->endFrame();
        glFinish();
    }
};

} // namespace benchflat
